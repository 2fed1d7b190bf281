// The lookup: marks from each file's bytes, records from the ledgers.
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

#include "formats/elf_notes.h"
#include "formats/image.h"
#include "formats/mark.h"
#include "id/build_ids.h"
#include "id/builds.h"
#include "id/commands.h"
#include "id/file_walk.h"
#include "id/ledger_builds.h"
#include "id/ledgers.h"
#include "id/options.h"
#include "id/record_check.h"
#include "id/report.h"
#include "id/terminal_text.h"
#include "version.h"

namespace vestrel::id {

namespace {

class Lookup {
 public:
  Lookup(System& system, const Options& options)
      : system_(system), json_(options.json), guid_only_(options.guid_only) {}

  bool open_ledgers(const std::vector<std::string>& names) {
    ledger_names_ = names;
    std::string error;
    if (vestrel::id::open_ledgers(system_, names, ledgers_, error)) return true;
    system_.print_error("vestrel-id: " + error + "\n");
    if (json_) system_.print(render_ledger_error_json(names[ledgers_.size()], error));
    return false;
  }

  bool have_ledgers() const { return !ledgers_.empty(); }

  Outcome guid(GuidKey key) {
    bool failed = false;
    RecordSet set = records(key, failed);
    return guid_report(key, std::move(set), failed);
  }

  Outcome guid_report(GuidKey key, RecordSet set, bool failed) {
    GuidReport report;
    report.guid = key;
    report.ledger_failed = failed;
    report.records = set.take_records();
    report.sources = set.take_sources();
    if (guid_only_)
      system_.print(report.records.empty() ? std::string() : guid_text(key) + "\n");
    else if (json_)
      render_json(report, print_);
    else
      render_text(report, print_);
    return outcome(report);
  }

  // A GUID prefix: the one known GUID it starts, looked up; several are
  // listed, none is nothing found.
  Outcome prefix(const std::string& text, GuidPrefix prefix) {
    if (!keys_) load_keys();
    std::vector<GuidKey> candidates;
    for (const GuidKey key : known_keys_)
      if (prefix.matches(key)) candidates.push_back(key);
    if (candidates.size() == 1) return guid(candidates[0]);
    const AmbiguousReport report{text, candidates};
    if (guid_only_) {
      system_.print_error(render_text(report));
    } else {
      system_.print(json_ ? render_json(report) : render_text(report));
    }
    if (candidates.empty()) return keys_failed_ ? Outcome::kError : Outcome::kNothing;
    return Outcome::kAmbiguous;
  }

  Outcome file(const std::string& path, bool in_walk = false) {
    FileReport report;
    report.file = path;
    std::string error;
    std::unique_ptr<FileBytes> file = system_.open_bytes(path, error);
    if (!file) return fail_file(report, error);
    return bytes(report, file->bytes(), in_walk);
  }

  Outcome standard_input() {
    FileReport report;
    report.file = "-";
    std::string contents, error;
    if (!system_.read_standard_input(contents, error)) return fail_file(report, error);
    return bytes(report, contents, false);
  }

  // A build-id given on the command line; a 16-digit one that is no GUID
  // the ledgers know comes here too.
  Outcome build_id(const std::string& text) {
    BuildIdReport report;
    report.build_id = text;
    for (char& c : report.build_id)
      if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    std::string error;
    if (!build_ids_ready(error)) return fail(text, error);
    for (const GuidKey key : build_ids_.find(report.build_id)) {
      GuidReport guid;
      guid.guid = key;
      RecordSet set = records(key, guid.ledger_failed);
      guid.records = set.take_records();
      guid.sources = set.take_sources();
      report.guids.push_back(std::move(guid));
    }
    system_.print(json_ ? render_json(report) : render_text(report));
    return outcome(report);
  }

  // 16 hex digits: a GUID first; a build-id of that length only where no
  // ledger has a record of it as a GUID.
  Outcome guid_or_build_id(GuidKey key, const std::string& text) {
    bool failed = false;
    RecordSet set = records(key, failed);
    if (set.records().empty() && !failed) {
      std::string error;
      if (!build_ids_ready(error)) return fail(text, error);
      if (!build_ids_.find(text).empty()) return build_id(text);
    }
    return guid_report(key, std::move(set), failed);
  }

 private:
  // Bytes to look in: their offset in the file (or image) and, in an image,
  // their address.
  struct Place {
    std::string_view bytes;
    std::uint64_t offset;
    std::optional<std::uint64_t> address;
  };

  // A file in a walk that holds no mark is passed over without a word; the
  // search for a known GUID's bytes is for files named one by one.
  Outcome bytes(FileReport& report, std::string_view bytes, bool in_walk) {
    report.ledger_asked = have_ledgers() && !guid_only_;
    std::string error;
    // Firmware images are read as the bytes they place, cores through
    // what their notes say; anything else is scanned as it is.
    const std::vector<Place> whole = {{bytes, 0, std::nullopt}};
    if (const std::optional<ImageFormat> format = detect_image(bytes)) {
      const std::optional<Image> image = decode_image(*format, bytes, error);
      if (!image) return fail_file(report, error);
      report.image = image_format_name(image->format);
      std::vector<Place> places;
      const std::uint64_t lowest = image->segments.empty() ? 0 : image->segments.front().address;
      for (const Segment& segment : image->segments)
        places.push_back({segment.bytes, segment.address - lowest, segment.address});
      if (!identify(report, places, places, error)) return fail_file(report, error);
    } else if (is_elf_core(bytes)) {
      std::optional<Core> core = read_core(bytes, error);
      if (!core) return fail_file(report, error);
      report.core = true;
      report.modules = core->modules;
      // A mark is read from the memory of mapped files only: the heap and
      // stack may hold copies of other builds' marks, and are most of a core.
      std::vector<Place> mapped;
      for (const CoreRange& range : core->file_backed)
        mapped.push_back({bytes.substr(range.offset, range.size), range.offset, std::nullopt});
      if (!identify(report, core->files.empty() ? whole : mapped, whole, error, &report.modules))
        return fail_file(report, error);
    } else {
      if (!identify(report, whole, whole, error)) return fail_file(report, error);
    }
    if (report.identities.empty() && in_walk) return Outcome::kNothing;
    if (!guid_only_) {
      for (Identity& identity : report.identities) {
        RecordSet set = records(identity.guid, identity.ledger_failed);
        identity.records = set.take_records();
        identity.sources = set.take_sources();
        for (const JsonRecord& record : identity.records)
          identity.mismatches.push_back(
              record_disagreements(record, identity.mark ? &*identity.mark : nullptr, bytes));
      }
    }
    if (guid_only_)
      system_.print(render_guids(report));
    else if (json_)
      system_.print(render_json(report));
    else
      render_text(report, print_);
    return outcome(report);
  }

  // The marks in |marked| (two different marks of one GUID are a
  // conflict) and, with ledgers, the GUIDs whose records name one of a
  // core's |modules|' build-ids; when neither gave anything, the raw bytes
  // in |raw| of any GUID the ledgers know.
  bool identify(FileReport& report, const std::vector<Place>& marked, const std::vector<Place>& raw,
                std::string& error, const std::vector<CoreModule>* modules = nullptr) {
    std::unordered_map<GuidKey, std::size_t> seen;  // GUID -> its identity
    for (const Place& place : marked) {
      std::vector<Mark> marks = find_marks(place.bytes);
      report.identities.reserve(report.identities.size() + marks.size());
      seen.reserve(seen.size() + marks.size());
      for (Mark& mark : marks) {
        const GuidKey guid = *parse_guid_text(mark.guid);
        bool conflict = false;
        if (const auto it = seen.find(guid); it != seen.end()) {
          // The same mark again (a module mapped twice) says nothing new;
          // another mark of the GUID is shown too, both as a conflict.
          Identity& held = report.identities[it->second];
          if (!held.mark || render_mark(*held.mark) == render_mark(mark)) continue;
          held.mark_conflict = conflict = true;
        }
        Identity identity;
        identity.guid = guid;
        identity.mark_conflict = conflict;
        identity.offset = place.offset + mark.offset;
        if (place.address) identity.address = *place.address + mark.offset;
        identity.mark = std::move(mark);
        seen.emplace(guid, report.identities.size());  // the first of the GUID stays
        report.identities.push_back(std::move(identity));
      }
    }
    if (modules != nullptr && have_ledgers()) {
      if (!build_ids_ready(error)) return false;
      for (const CoreModule& module : *modules) {
        for (const GuidKey key : build_ids_.find(module.build_id)) {
          if (seen.count(key)) continue;
          Identity identity;
          identity.guid = key;
          identity.build_id = module.build_id;
          identity.module = module.path;
          seen.emplace(key, report.identities.size());
          report.identities.push_back(std::move(identity));
        }
      }
    }
    if (report.identities.empty() && have_ledgers()) {
      // No mark: the bytes of any GUID the ledgers know will do.
      if (!keys_) load_keys();
      report.ledger_failed = keys_failed_;
      for (const Place& place : raw) {
        for (const KeySet::Hit& hit : keys_->scan(place.bytes)) {
          if (seen.count(hit.guid)) continue;
          Identity identity;
          identity.guid = hit.guid;
          identity.offset = place.offset + hit.offset;
          if (place.address) identity.address = *place.address + hit.offset;
          seen.emplace(hit.guid, report.identities.size());
          report.identities.push_back(std::move(identity));
        }
      }
    }
    return true;
  }

  bool build_ids_ready(std::string& error) {
    if (build_ids_loaded_) return true;
    if (!build_ids_.load(system_, ledger_names_, error)) return false;
    build_ids_loaded_ = true;
    return true;
  }

  Outcome fail(const std::string& what, const std::string& error) {
    system_.print_error("vestrel-id: " + terminal_safe(what) + ": " + error + "\n");
    return Outcome::kError;
  }

  // The records of |key| in every ledger. A ledger that cannot be read is
  // named and passed over; |failed| says one was.
  RecordSet records(GuidKey key, bool& failed) {
    RecordSet set(key);
    for (const auto& ledger : ledgers_) {
      if (Status status = ledger->lookup(key, set); !status) {
        system_.print_error("vestrel-id: " + status.error().message() + "\n");
        failed = true;
      }
    }
    return set;
  }

  void load_keys() {
    std::vector<GuidKey> keys;
    for (const auto& ledger : ledgers_) {
      if (Status status = ledger->keys(keys); !status) {
        system_.print_error("vestrel-id: " + status.error().message() + "\n");
        keys_failed_ = true;
      }
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    known_keys_ = keys;
    keys_ = std::make_unique<KeySet>(std::move(keys));
  }

  Outcome fail_file(FileReport& report, const std::string& error) {
    report.identities.clear();
    report.error = error;
    system_.print_error("vestrel-id: " + report.file + ": " + error + "\n");
    if (json_) system_.print(render_json(report));
    return Outcome::kError;
  }

  System& system_;
  // A long report goes out as it is rendered.
  const Print print_ = [this](const std::string& piece) { system_.print(piece); };
  bool json_;
  bool guid_only_;
  std::vector<std::unique_ptr<Ledger>> ledgers_;
  std::vector<GuidKey> known_keys_;  // sorted
  std::unique_ptr<KeySet> keys_;
  bool keys_failed_ = false;
  std::vector<std::string> ledger_names_;
  bool build_ids_loaded_ = false;
  BuildIdIndex build_ids_;
};

// Every regular file under |directory| with a mark, each reported as if
// named; the others passed over. Nothing found at all is said once.
template <typename LookupFrom>
void walk(System& system, const std::string& directory, bool json, LookupFrom& lookup_from,
          std::vector<Outcome>& outcomes) {
  std::vector<std::string> files;
  std::vector<WalkError> errors;
  walk_directory(system, directory, files, errors);
  for (const WalkError& error : errors) {
    system.print_error("vestrel-id: " + error.path + ": " + error.reason + "\n");
    FileReport report;
    report.file = error.path;
    report.error = error.reason;
    if (json) system.print(render_json(report));
    outcomes.push_back(Outcome::kError);
  }
  bool any = !errors.empty();
  for (const std::string& file : files) {
    Lookup* run = lookup_from(parent_directory(file));
    const Outcome o = run ? run->file(file, true) : Outcome::kError;
    if (o == Outcome::kNothing) continue;
    outcomes.push_back(o);
    any = true;
  }
  if (any) return;
  FileReport report;
  report.file = directory;
  system.print(json ? render_json(report) : terminal_safe(directory) + ": no file with a mark\n");
  outcomes.push_back(Outcome::kNothing);
}

}  // namespace

int lookup(System& system, const std::vector<std::string>& args) {
  std::string error;
  const std::optional<Options> options = parse_options(args, error);
  if (!options) {
    system.print_error("vestrel-id: " + error + "\n" + kTryHelp);
    return kExitError;
  }
  if (options->help) {
    system.print(kUsage);
    return kExitFound;
  }
  if (options->version) {
    system.print("vestrel-id " VESTREL_VERSION "\n");
    return kExitFound;
  }
  if (options->command == Command::kList) return list(system, *options);
  if (options->command == Command::kPublish) return publish(system, *options);

  // Told no ledger, each file is looked up in the ledger of the build tree
  // it sits in: one Lookup per ledger found, so each keeps its own index.
  const bool told = !options->ledgers.empty() ||
                    !split_ledger_list(system.environment("VESTREL_LEDGER").value_or("")).empty();
  std::map<std::string, std::unique_ptr<Lookup>> lookups;
  std::vector<Outcome> outcomes;
  const auto lookup_from = [&](const std::string& directory) -> Lookup* {
    std::vector<std::string> names = chosen_ledgers(system, options->ledgers, directory);
    const std::string key = told ? std::string() : names.empty() ? std::string(1, '\0') : names[0];
    auto& run = lookups[key];
    if (!run) {
      run = std::make_unique<Lookup>(system, *options);
      if (!run->open_ledgers(names)) {
        lookups.erase(key);
        return nullptr;
      }
    }
    return run.get();
  };

  for (const std::string& operand : options->operands) {
    const std::optional<GuidKey> key = parse_guid_text(operand);
    const std::optional<GuidPrefix> prefix = key ? std::nullopt : parse_guid_prefix(operand);
    const FileStatus status = system.status(operand);
    if (key || (prefix && !status.exists)) {
      Lookup* run = lookup_from(".");
      if (!run) {
        outcomes.push_back(Outcome::kError);
      } else if (!run->have_ledgers()) {
        system.print_error("vestrel-id: " + operand + ": a GUID is looked up in a ledger: give --ledger\n");
        outcomes.push_back(Outcome::kError);
      } else {
        outcomes.push_back(key ? run->guid_or_build_id(*key, operand) : run->prefix(operand, *prefix));
      }
    } else if (is_build_id_text(operand) && !status.exists) {
      Lookup* run = lookup_from(".");
      if (!run) {
        outcomes.push_back(Outcome::kError);
      } else if (!run->have_ledgers()) {
        system.print_error("vestrel-id: " + operand +
                           ": a build-id is looked up in a ledger: give --ledger\n");
        outcomes.push_back(Outcome::kError);
      } else {
        outcomes.push_back(run->build_id(operand));
      }
    } else if (operand == "-") {
      Lookup* run = lookup_from(".");
      outcomes.push_back(run ? run->standard_input() : Outcome::kError);
    } else if (status.directory) {
      walk(system, operand, options->json, lookup_from, outcomes);
    } else {
      Lookup* run = lookup_from(parent_directory(operand));
      outcomes.push_back(run ? run->file(operand) : Outcome::kError);
    }
  }
  return exit_status(outcomes);
}

}  // namespace vestrel::id
