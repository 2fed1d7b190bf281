// The lookup: marks from each file's bytes, records from the ledgers.
#include <memory>
#include <optional>
#include <unordered_map>

#include "formats/mark.h"
#include "id/commands.h"
#include "id/ledgers.h"
#include "id/options.h"
#include "id/record_check.h"
#include "id/report.h"
#include "version.h"

namespace vestrel::id {

namespace {

class Lookup {
 public:
  Lookup(System& system, bool json) : system_(system), json_(json) {}

  bool open_ledgers(const std::vector<std::string>& names) {
    const std::string cache_dir = cache_directory(system_);
    for (const std::string& name : names) {
      Result<std::unique_ptr<Ledger>> ledger = open_ledger(system_, name, cache_dir);
      if (!ledger) {
        system_.print_error("vestrel-id: " + ledger.error() + "\n");
        return false;
      }
      ledgers_.push_back(std::move(*ledger));
    }
    return true;
  }

  bool have_ledgers() const { return !ledgers_.empty(); }

  Outcome guid(GuidKey key) {
    GuidReport report;
    report.guid = key;
    RecordSet set = records(key, report.ledger_failed);
    report.records = set.take_records();
    report.sources = set.take_sources();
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
    std::vector<Mark> marks = find_marks(bytes);
    std::unordered_map<std::string, int> marks_of_guid;
    for (const Mark& mark : marks) ++marks_of_guid[mark.guid];
    for (Mark& mark : marks) {
      Identity identity;
      identity.guid = *parse_guid_text(mark.guid);
      identity.offset = mark.offset;
      identity.mark_conflict = marks_of_guid[mark.guid] > 1;
      identity.mark = std::move(mark);
      report.identities.push_back(std::move(identity));
    }
    if (report.identities.empty() && have_ledgers()) {
      // No mark: the bytes of any GUID the ledgers know will do.
      if (!keys_) load_keys();
      report.ledger_failed = keys_failed_;
      for (const KeySet::Hit& hit : keys_->scan(bytes)) {
        Identity identity;
        identity.guid = hit.guid;
        identity.offset = hit.offset;
        report.identities.push_back(std::move(identity));
      }
    }
    for (Identity& identity : report.identities) {
      RecordSet set = records(identity.guid, identity.ledger_failed);
      identity.records = set.take_records();
      identity.sources = set.take_sources();
      for (const JsonRecord& record : identity.records)
        identity.mismatches.push_back(
            record_disagreements(record, identity.mark ? &*identity.mark : nullptr, bytes));
    }
    system_.print(json_ ? render_json(report) : render_text(report));
    return outcome(report);
  }

 private:
  // The records of |key| in every ledger. A ledger that cannot be read is
  // named and passed over; |failed| says one was.
  RecordSet records(GuidKey key, bool& failed) {
    RecordSet set(key);
    for (const auto& ledger : ledgers_) {
      if (Status status = ledger->lookup(key, set); !status) {
        system_.print_error("vestrel-id: " + status.error() + "\n");
        failed = true;
      }
    }
    return set;
  }

  void load_keys() {
    std::vector<GuidKey> keys;
    for (const auto& ledger : ledgers_) {
      if (Status status = ledger->keys(keys); !status) {
        system_.print_error("vestrel-id: " + status.error() + "\n");
        keys_failed_ = true;
      }
    }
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
  bool json_;
  std::vector<std::unique_ptr<Ledger>> ledgers_;
  std::unique_ptr<KeySet> keys_;
  bool keys_failed_ = false;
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
      outcomes.push_back(run.guid(*key));
    } else {
      outcomes.push_back(run.file(operand));
    }
  }
  return exit_status(outcomes);
}

}  // namespace vestrel::id
