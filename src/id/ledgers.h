// The ledgers a lookup reads: a directory (ledger.jsonl and records/), the
// refs/vestrel-ledger/* refs of a git repository, and an HTTP server or
// object store holding <base>/<guid>.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "formats/guid_text.h"
#include "id/ledger_lines.h"
#include "id/system.h"

namespace vestrel::id {

class Ledger {
 public:
  virtual ~Ledger() = default;
  // Adds this ledger's records of |guid| to |set|. False, with the reason
  // in |error|, if the ledger could not be read.
  virtual bool lookup(GuidKey guid, RecordSet& set, std::string& error) = 0;
  // Adds every GUID the ledger knows; false if it cannot list them.
  virtual bool keys(std::vector<GuidKey>& out, std::string& error) = 0;
};

// A ledger named on the command line or by VESTREL_LEDGER: "git:<repository>",
// "http://..." or "https://...", or a directory. Null, with the reason in
// |error|, when it cannot be read at all.
std::unique_ptr<Ledger> open_ledger(System& system, const std::string& name, const std::string& cache_dir,
                                    std::string& error);

// $XDG_CACHE_HOME/vestrel, else ~/.cache/vestrel, else empty (no cache).
std::string cache_directory(System& system);

// HTTP misses are remembered this long.
inline constexpr std::int64_t kMissRememberedSeconds = 600;
inline constexpr long kHttpTimeoutMs = 2000;

}  // namespace vestrel::id
