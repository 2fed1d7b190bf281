// Fuzzes the reading of git's plumbing output (for-each-ref lines, ls-tree
// lines) and checks:
//  - every ref listed is under refs/vestrel-ledger/, with a type and no
//    space or line end in its name;
//  - a blob found is 40 or 64 lowercase hex digits, named on a line of the
//    text as a regular file.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "id/git_text.h"
#include "property.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const vestrel::id::GitRef& ref : vestrel::id::parse_ref_list(text)) {
    check(ref.name.rfind("refs/vestrel-ledger/", 0) == 0, "a ledger ref");
    check(ref.name.find_first_of(" \n") == std::string::npos, "one name");
    check(!ref.object_type.empty() && ref.object_type.find('\n') == std::string::npos, "a type");
  }
  if (const std::optional<std::string> blob = vestrel::id::find_tree_blob(text, "ledger.jsonl")) {
    check(blob->size() == 40 || blob->size() == 64, "an object id's length");
    check(blob->find_first_not_of("0123456789abcdef") == std::string::npos, "hex digits");
    check(text.find(" blob " + *blob + "\tledger.jsonl") != std::string_view::npos, "named in the text");
  }
  return 0;
}
