/*
 * Walks down a tree to collect files and up from a directory to find a ledger, using System for
 * every look at the disk. Both build paths as plain text, and the upward search climbs with
 * parent_directory.
 */
#include "id/file_walk.h"

#include <algorithm>

namespace vestrel::id {

void walk_directory(System& system, const std::string& directory, std::vector<std::string>& files,
                    std::vector<WalkError>& errors) {
  std::vector<std::string> names;
  std::string error;
  if (!system.list_directory(directory, names, error)) {
    errors.push_back({directory, error});
    return;
  }
  // Sorted here so that the result does not depend on the order of the listing.
  std::sort(names.begin(), names.end());
  const std::string base = !directory.empty() && directory.back() == '/' ? directory : directory + "/";
  for (const std::string& name : names) {
    const std::string path = base + name;
    // Asks about the link itself, so a symbolic link is neither a directory nor a regular file and
    // drops out below.
    const FileStatus status = system.link_status(path);
    if (status.directory)
      walk_directory(system, path, files, errors);
    else if (status.regular)
      files.push_back(path);
  }
}

std::string parent_directory(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::optional<std::string> find_build_ledger(System& system, const std::string& directory) {
  std::string at = system.absolute_path(directory);
  // A relative path would never reach "/": parent_directory ends at "." and stays there, so the
  // loop would not end.
  if (at.empty() || at[0] != '/') return std::nullopt;
  for (;;) {
    // The root is replaced by nothing so that the name does not begin with two slashes.
    const std::string candidate = (at == "/" ? std::string() : at) + "/" + kBuildLedgerName;
    if (system.status(candidate).directory) return candidate;
    if (at == "/") return std::nullopt;
    at = parent_directory(at);
  }
}

}  // namespace vestrel::id
