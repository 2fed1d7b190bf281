// Where vestrel-id finds what it was not told: the files under a directory
// it is given, and the ledger of the build tree a file sits in.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "id/system.h"

namespace vestrel::id {

// The name builds give their ledger at the top of the build tree.
inline constexpr const char* kBuildLedgerName = "vestrel-ledger";

// The regular files under |directory|, depth first, names in byte order.
// Symbolic links are not followed (nor reported): a walk stays inside the
// tree it was given. A directory that cannot be listed goes to |errors|
// with the reason, and the walk goes on.
struct WalkError {
  std::string path;
  std::string reason;
};
void walk_directory(System& system, const std::string& directory, std::vector<std::string>& files,
                    std::vector<WalkError>& errors);

// The first vestrel-ledger/ directory in |directory| or one above it, up
// to the root, as git finds .git; nothing when there is none.
std::optional<std::string> find_build_ledger(System& system, const std::string& directory);

// The directory |path| names a file in ("." for a bare name).
std::string parent_directory(const std::string& path);

}  // namespace vestrel::id
