// The lookup: marks from each file's bytes, records from the ledgers.
#include <memory>
#include <optional>

#include "formats/elf_notes.h"
#include "formats/image.h"
#include "formats/mark.h"
#include "id/build_ids.h"
#include "id/commands.h"
#include "id/ledgers.h"
#include "id/options.h"
#include "id/report.h"
#include "version.h"

namespace vestrel::id {

namespace {

class Lookup {
 public:
  Lookup(System& system, bool json) : system_(system), json_(json) {}

  bool open_ledgers(const std::vector<std::string>& names) {
    ledger_names_ = names;
    const std::string cache_dir = cache_directory(system_);
    for (const std::string& name : names) {
      std::string error;
      std::unique_ptr<Ledger> ledger = open_ledger(system_, name, cache_dir, error);
      if (!ledger) {
        system_.print_error("vestrel-id: " + error + "\n");
        return false;
      }
      ledgers_.push_back(std::move(ledger));
    }
    return true;
  }

  bool have_ledgers() const { return !ledgers_.empty(); }

  Outcome guid(GuidKey key) {
    GuidReport report;
    report.guid = key;
    std::string error;
    if (!records(key, report.records, error)) return fail(guid_text(key), error);
    system_.print(json_ ? render_json(report) : render_text(report));
    return outcome(report);
  }

  Outcome file(const std::string& path) {
    FileReport report;
    report.file = path;
    report.ledger_asked = have_ledgers();
    std::string error;
    std::unique_ptr<FileBytes> file = system_.open_bytes(path, error);
    if (!file) return fail_file(report, error);
    const std::string_view bytes = file->bytes();
    // Firmware images are read as the bytes they place, cores through
    // what their notes say; anything else is scanned as it is.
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
      const std::vector<Place> whole = {{bytes, 0, std::nullopt}};
      if (!identify(report, core->files.empty() ? whole : mapped, whole, error, &report.modules))
        return fail_file(report, error);
    } else {
      const std::vector<Place> whole = {{bytes, 0, std::nullopt}};
      if (!identify(report, whole, whole, error)) return fail_file(report, error);
    }
    system_.print(json_ ? render_json(report) : render_text(report));
    return outcome(report);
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
      if (!records(key, guid.records, error)) return fail(text, error);
      report.guids.push_back(std::move(guid));
    }
    system_.print(json_ ? render_json(report) : render_text(report));
    return outcome(report);
  }

  Outcome guid_or_build_id(GuidKey key, const std::string& text) {
    std::vector<JsonRecord> found;
    std::string error;
    if (!records(key, found, error)) return fail(text, error);
    if (found.empty()) {
      if (!build_ids_ready(error)) return fail(text, error);
      if (!build_ids_.find(text).empty()) return build_id(text);
    }
    return guid(key);
  }

 private:
  // Bytes to look in: their offset in the file (or image) and, in an image,
  // their address.
  struct Place {
    std::string_view bytes;
    std::uint64_t offset;
    std::optional<std::uint64_t> address;
  };

  // The marks in |marked| and, with ledgers, the GUIDs whose records name
  // one of a core's |modules|' build-ids; when neither gave anything, the
  // raw bytes in |raw| of any GUID the ledgers know.
  bool identify(FileReport& report, const std::vector<Place>& marked, const std::vector<Place>& raw,
                std::string& error, const std::vector<CoreModule>* modules = nullptr) {
    auto known = [&](GuidKey key) {
      for (const Identity& identity : report.identities)
        if (identity.guid == key) return true;
      return false;
    };
    for (const Place& place : marked) {
      for (Mark& mark : find_marks(place.bytes)) {
        Identity identity;
        identity.guid = *parse_guid_text(mark.guid);
        if (known(identity.guid)) continue;
        identity.offset = place.offset + mark.offset;
        if (place.address) identity.address = *place.address + mark.offset;
        identity.mark = std::move(mark);
        if (!records(identity.guid, identity.records, error)) return false;
        report.identities.push_back(std::move(identity));
      }
    }
    if (modules != nullptr && have_ledgers()) {
      if (!build_ids_ready(error)) return false;
      for (const CoreModule& module : *modules) {
        for (const GuidKey key : build_ids_.find(module.build_id)) {
          if (known(key)) continue;
          Identity identity;
          identity.guid = key;
          identity.build_id = module.build_id;
          identity.module = module.path;
          if (!records(key, identity.records, error)) return false;
          report.identities.push_back(std::move(identity));
        }
      }
    }
    if (report.identities.empty() && have_ledgers()) {
      // No mark: the bytes of any GUID the ledgers know will do.
      if (!key_set_ready_ && !load_keys(error)) return false;
      for (const Place& place : raw) {
        for (const KeySet::Hit& hit : keys_->scan(place.bytes)) {
          if (known(hit.guid)) continue;
          Identity identity;
          identity.guid = hit.guid;
          identity.offset = place.offset + hit.offset;
          if (place.address) identity.address = *place.address + hit.offset;
          if (!records(hit.guid, identity.records, error)) return false;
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

  bool records(GuidKey key, std::vector<JsonRecord>& out, std::string& error) {
    RecordSet set(key);
    for (const auto& ledger : ledgers_)
      if (!ledger->lookup(key, set, error)) return false;
    out = set.records();
    return true;
  }

  bool load_keys(std::string& error) {
    std::vector<GuidKey> keys;
    for (const auto& ledger : ledgers_) {
      std::size_t before = keys.size();
      if (!ledger->keys(keys, error)) {
        if (!error.empty()) return false;
        keys.resize(before);  // a ledger that cannot list its GUIDs
      }
    }
    keys_ = std::make_unique<KeySet>(std::move(keys));
    key_set_ready_ = true;
    return true;
  }

  Outcome fail(const std::string& what, const std::string& error) {
    system_.print_error("vestrel-id: " + what + ": " + error + "\n");
    return Outcome::kError;
  }

  Outcome fail_file(FileReport& report, const std::string& error) {
    report.identities.clear();
    report.error = error;
    system_.print_error("vestrel-id: " + report.file + ": " + error + "\n");
    if (json_) system_.print(render_json(report));
    return Outcome::kError;
  }

  System& system_;
  bool json_;
  std::vector<std::unique_ptr<Ledger>> ledgers_;
  bool key_set_ready_ = false;
  std::unique_ptr<KeySet> keys_;
  std::vector<std::string> ledger_names_;
  bool build_ids_loaded_ = false;
  BuildIdIndex build_ids_;
};

}  // namespace

int lookup(System& system, const std::vector<std::string>& args) {
  std::string error;
  const std::optional<Options> options = parse_options(args, error);
  if (!options) {
    system.print_error("vestrel-id: " + error + "\n" + kUsage);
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
  std::vector<std::string> names = options->ledgers;
  if (names.empty()) {
    if (const std::optional<std::string> env = system.environment("VESTREL_LEDGER"); env && !env->empty())
      names.push_back(*env);
  }
  Lookup run(system, options->json);
  if (!run.open_ledgers(names)) return kExitError;
  std::vector<Outcome> outcomes;
  for (const std::string& operand : options->operands) {
    if (const std::optional<GuidKey> key = parse_guid_text(operand)) {
      if (!run.have_ledgers()) {
        system.print_error("vestrel-id: " + operand + ": a GUID is looked up in a ledger: give --ledger\n");
        outcomes.push_back(Outcome::kError);
        continue;
      }
      outcomes.push_back(run.guid_or_build_id(*key, operand));
    } else if (is_build_id_text(operand) && !system.status(operand).exists) {
      if (!run.have_ledgers()) {
        system.print_error("vestrel-id: " + operand +
                           ": a build-id is looked up in a ledger: give --ledger\n");
        outcomes.push_back(Outcome::kError);
        continue;
      }
      outcomes.push_back(run.build_id(operand));
    } else {
      outcomes.push_back(run.file(operand));
    }
  }
  return exit_status(outcomes);
}

}  // namespace vestrel::id
