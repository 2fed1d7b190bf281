// The ledgers a lookup reads: a directory (ledger.jsonl and records/), the
// refs/vestrel-ledger/* refs of a git repository, and an HTTP server or
// object store holding <base>/<guid>. One file per kind; this is what they
// share.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formats/guid_text.h"
#include "id/ledger_lines.h"
#include "id/result.h"
#include "id/system.h"

namespace vestrel::id {

class Ledger {
 public:
  virtual ~Ledger() = default;
  // Adds this ledger's records of |guid| to |set|, each with where it was
  // read. A failure says why the ledger could not be read: never a miss.
  virtual Status lookup(GuidKey guid, RecordSet& set) = 0;
  // Adds every GUID the ledger knows (none for a ledger that cannot list
  // them, as an HTTP server).
  virtual Status keys(std::vector<GuidKey>& out) = 0;
};

// Whether |name| names an HTTP ledger, which answers one GUID at a time and
// cannot list what it holds.
bool is_http_ledger(std::string_view name);

// A ledger named on the command line or by VESTREL_LEDGER: "git:<repository>",
// "http://..." or "https://...", or a directory.
Result<std::unique_ptr<Ledger>> open_ledger(System& system, const std::string& name,
                                            const std::string& cache_dir);

std::unique_ptr<Ledger> make_directory_ledger(System& system, const std::string& directory,
                                              const std::string& cache_dir);
Result<std::unique_ptr<Ledger>> make_git_ledger(System& system, const std::string& repository,
                                                const std::string& cache_dir);
std::unique_ptr<Ledger> make_http_ledger(System& system, const std::string& base,
                                         const std::string& cache_dir);

// Adds the records of |text| (a records/<guid>.json file or an HTTP
// answer) to |set|, each line from |source|; a torn line is named on
// standard error.
void add_lines(System& system, RecordSet& set, std::string_view text, const std::string& source);

// $XDG_CACHE_HOME/vestrel, else ~/.cache/vestrel, else empty (no cache).
std::string cache_directory(System& system);

// HTTP misses are remembered this long.
inline constexpr std::int64_t kMissRememberedSeconds = 600;
inline constexpr long kHttpTimeoutMs = 2000;

}  // namespace vestrel::id
