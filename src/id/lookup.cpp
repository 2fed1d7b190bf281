// The lookup: marks from each file's bytes, records from the ledgers.
#include <memory>
#include <optional>

#include "formats/mark.h"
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
    for (Mark& mark : find_marks(bytes)) {
      Identity identity;
      identity.guid = *parse_guid_text(mark.guid);
      identity.offset = mark.offset;
      identity.mark = std::move(mark);
      if (!records(identity.guid, identity.records, error)) return fail_file(report, error);
      report.identities.push_back(std::move(identity));
    }
    if (report.identities.empty() && have_ledgers()) {
      // No mark: the bytes of any GUID the ledgers know will do.
      if (!key_set_ready_ && !load_keys(error)) return fail_file(report, error);
      for (const KeySet::Hit& hit : keys_->scan(bytes)) {
        Identity identity;
        identity.guid = hit.guid;
        identity.offset = hit.offset;
        if (!records(hit.guid, identity.records, error)) return fail_file(report, error);
        report.identities.push_back(std::move(identity));
      }
    }
    system_.print(json_ ? render_json(report) : render_text(report));
    return outcome(report);
  }

 private:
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
