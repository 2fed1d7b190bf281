// What git's plumbing prints for the git ledger, read without trusting it:
// the refs under refs/vestrel-ledger/ and the entries of one ref's tree.
// Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vestrel::id {

struct GitRef {
  std::string name;         // "refs/vestrel-ledger/<builder>"
  std::string object_type;  // "commit", "tree", "blob", "tag"
};

// The lines of `git for-each-ref --format='%(objecttype) %(refname)'`; a
// line of another shape is left out.
std::vector<GitRef> parse_ref_list(std::string_view text);

// The object id of |name| in the output of `git ls-tree <tree-ish>`
// ("<mode> SP <type> SP <id> TAB <name>" lines), when it is a regular file
// (mode 100644 or 100755, type blob); nothing otherwise.
std::optional<std::string> find_tree_blob(std::string_view text, std::string_view name);

}  // namespace vestrel::id
