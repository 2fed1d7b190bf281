// Every build the ledgers hold, for `vestrel-id list` and `publish`, and
// which ledgers a command reads when it is not told.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "id/builds.h"
#include "id/ledgers.h"
#include "id/system.h"

namespace vestrel::id {

// --ledger if given; else the ledgers VESTREL_LEDGER names (separated by
// spaces, unless the whole value names a directory); else the build
// tree's vestrel-ledger/ found from |directory| upwards; else none.
std::vector<std::string> chosen_ledgers(System& system, const std::vector<std::string>& given,
                                        const std::string& directory);

// Each of |names| opened; false, with the reason, at the first that cannot be.
bool open_ledgers(System& system, const std::vector<std::string>& names,
                  std::vector<std::unique_ptr<Ledger>>& out, std::string& error);

// One Build per different record of every GUID the ledgers know, in no
// order; the same record in several ledgers counts once. False, with the
// reason, when a ledger cannot be read or cannot list its GUIDs (HTTP).
bool gather_builds(const std::vector<std::unique_ptr<Ledger>>& ledgers, const std::vector<std::string>& names,
                   std::vector<Build>& out, std::string& error);

}  // namespace vestrel::id
