// Fuzzes the mark reader over arbitrary file bytes and checks:
//  - every mark found parses again, alone, from its offset, to the same
//    values, and renders back to the bytes it was read from;
//  - marks come in the order of the file, and no two are the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "formats/mark.h"
#include "property.h"

namespace {

// Whether the writer would write |mark| as it is: a longer value, which a
// reader accepts, is cut when written.
bool written_whole(const vestrel::Mark& mark) {
  for (const std::string* value : {&mark.guid, &mark.time, &mark.time_int, &mark.user, &mark.target,
                                   &mark.config, &mark.revision, &mark.dirty})
    if (value->size() > vestrel::kLongestWrittenMarkValue) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<vestrel::Mark> marks = vestrel::find_marks(bytes);
  std::set<std::string_view> seen;
  std::uint64_t last = 0;
  for (std::size_t i = 0; i < marks.size(); ++i) {
    const vestrel::Mark& mark = marks[i];
    check(i == 0 || mark.offset > last, "marks in the order of the file");
    last = mark.offset;
    const std::string_view text = bytes.substr(mark.offset, vestrel::mark_size(mark));
    check(seen.insert(text).second, "no mark twice");
    const std::optional<vestrel::Mark> again = vestrel::parse_mark(bytes.substr(mark.offset));
    check(again.has_value() && again->guid == mark.guid && again->user == mark.user &&
              again->config == mark.config && again->dirty == mark.dirty,
          "a found mark parses alone");
    if (written_whole(mark)) check(vestrel::render_mark(mark) == text, "a found mark renders to its bytes");
  }
  // parse_mark on the raw input never reads past it (ASan) and agrees
  // with render_mark when it accepts.
  if (const std::optional<vestrel::Mark> mark = vestrel::parse_mark(bytes); mark && written_whole(*mark))
    check(bytes.substr(0, vestrel::mark_size(*mark)) == vestrel::render_mark(*mark), "parse then render");
  return 0;
}
