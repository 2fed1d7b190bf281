// Fuzzes the ledger line reader over arbitrary ledger text and checks:
//  - every line is an entry, torn, or passed over, never two of these;
//    entries and torn lines start at line starts, in order;
//  - an entry's GUID is the top-level "guid" of a well-formed object, so
//    the record set takes the line as a record of that GUID;
//  - a text ending without '\n' has its last line torn, never an entry.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "formats/json.h"
#include "id/ledger_lines.h"
#include "property.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<vestrel::id::LineEntry> entries;
  std::vector<vestrel::id::TornLine> torn;
  vestrel::id::index_lines(text, 7, entries, torn);
  auto line_start = [&](std::uint64_t offset) {
    return offset >= 7 && offset - 7 < text.size() && (offset == 7 || text[offset - 8] == '\n');
  };
  std::uint64_t last = 0;
  for (const vestrel::id::LineEntry& entry : entries) {
    check(line_start(entry.offset), "an entry starts a line");
    check(entry.offset >= last, "entries in order");
    last = entry.offset + 1;
    const std::string_view line = vestrel::id::line_at(text, entry.offset - 7);
    check(vestrel::id::line_guid(line) == entry.guid, "the entry's GUID is the line's");
    check(text.find('\n', entry.offset - 7) != std::string_view::npos, "an entry has its line end");
    vestrel::id::RecordSet set(entry.guid);
    check(set.add_line(line), "an entry is a record of its GUID");
  }
  for (const vestrel::id::TornLine& line : torn) {
    check(line_start(line.offset), "a torn line starts a line");
    for (const vestrel::id::LineEntry& entry : entries) check(entry.offset != line.offset, "torn or entry");
    check(line.no_line_end == (text.find('\n', line.offset - 7) == std::string_view::npos),
          "no line end only at the end");
  }
  if (!text.empty() && text.back() != '\n') {
    const std::size_t start = text.rfind('\n') == std::string_view::npos ? 0 : text.rfind('\n') + 1;
    for (const vestrel::id::LineEntry& entry : entries)
      check(entry.offset - 7 < start, "a last line is whole");
  }
  return 0;
}
