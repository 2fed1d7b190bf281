// The mark every stamped program and library carries in its bytes (its
// format: formats/mark.h). The link's compile of the identity source
// force-includes a small header that defines it, with the values of the
// header just stamped.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "formats/mark.h"

namespace vestrel::link {

// The values of a header Vestrel wrote.
struct HeaderValues {
  std::string guid;      // 16 lowercase hex digits
  std::string time;      // COMPILE_TIME_DATE_STR's text
  std::string time_int;  // COMPILE_TIME_DATE_INT as written, "0x........"
  std::string user;      // USER_NAME's value, its escapes undone
};
// Nothing unless |text| has the four macros as Vestrel writes them.
std::optional<HeaderValues> parse_identity_header(std::string_view text);

// The header force-included into the identity source's compile in the link.
// It defines |symbol|, holding the mark, kept through optimisation, garbage
// collection of sections and link-time optimisation: static, used and
// retained on ELF; external and used on PE, where the link names it (-u).
std::string mark_header(const Mark& mark, std::string_view symbol);

// A C identifier for the mark of |target|: "vestrel_mark_" and the name
// with everything but letters, digits and '_' turned into '_'.
std::string mark_symbol(std::string_view target);

// What `git status --porcelain=v2 --branch` printed: the revision ("" when
// there is no commit yet), whether a tracked file differs, and how many
// untracked entries there are (apart: build outputs in the tree are not a
// change of the sources).
struct SourceState {
  std::string revision;
  bool dirty = false;
  int untracked = 0;
};
std::optional<SourceState> parse_git_status(std::string_view text);

}  // namespace vestrel::link
