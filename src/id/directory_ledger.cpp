// A ledger directory: ledger.jsonl, and records/<guid>.json where appends
// are not atomic.
#include "id/ledger_file.h"
#include "id/ledgers.h"

namespace vestrel::id {

namespace {

// "<16 hex digits>.json"
constexpr std::size_t kRecordNameLength = 16 + 5;
// records/<guid>.json holds one line under 4096 bytes; far more is not a
// record, and is not read into memory.
constexpr std::uint64_t kRecordFileLimit = 64 * 1024;

// Reads both places as one ledger: the shared file through LedgerFile, then the single-record
// files directly.
class DirectoryLedger final : public Ledger {
 public:
  DirectoryLedger(System& system, std::string directory, const std::string& cache_dir)
      : system_(system),
        directory_(std::move(directory)),
        file_(system, directory_ + "/ledger.jsonl", cache_dir, directory_ + "/ledger.jsonl") {}

  // Adds to set from both places rather than stopping at the first hit. A GUID found in neither is
  // still a success, with nothing added.
  Status lookup(GuidKey guid, RecordSet& set) override {
    if (Status status = file_.lookup(guid, set); !status) return status;
    // guid_text writes lowercase, so a record file is found only under its lowercase name where
    // file names are case-sensitive.
    const std::string record_path = directory_ + "/records/" + guid_text(guid) + ".json";
    if (system_.status(record_path).exists) {
      std::string record, error;
      if (!system_.read_file_bounded(record_path, kRecordFileLimit, record, error))
        return failure(record_path + ": " + error);
      add_lines(system_, set, record, record_path);
    }
    return {};
  }

  // Appends to out without removing repeats: a GUID held in both places comes out twice. For
  // records/ the file names alone supply the GUIDs, and the files are not opened.
  Status keys(std::vector<GuidKey>& out) override {
    if (Status status = file_.keys(out); !status) return status;
    std::vector<std::string> names;
    const std::string records = directory_ + "/records";
    if (system_.status(records).directory) {
      std::string error;
      if (!system_.list_directory(records, names, error)) return failure(records + ": " + error);
      for (const std::string& name : names) {
        if (name.size() != kRecordNameLength || name.compare(16, 5, ".json") != 0) continue;
        // A name of the right length whose first 16 characters are not all hex digits is skipped.
        if (const std::optional<GuidKey> guid = parse_guid_text(name.substr(0, 16))) out.push_back(*guid);
      }
    }
    return {};
  }

 private:
  System& system_;
  // Must stay declared before file_, whose initialiser builds its paths from this member after the
  // parameter has been moved from.
  std::string directory_;
  LedgerFile file_;
};

}  // namespace

std::unique_ptr<Ledger> make_directory_ledger(System& system, const std::string& directory,
                                              const std::string& cache_dir) {
  return std::make_unique<DirectoryLedger>(system, directory, cache_dir);
}

}  // namespace vestrel::id
