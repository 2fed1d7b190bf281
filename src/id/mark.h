// The mark a stamped program carries in its bytes:
//   "\xffVESTREL-MARK/1\n" "guid=...\n" ... "dirty=...\n" "end\n" '\0'
// Finding and reading marks is pure: the caller hands over the file's bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vestrel::id {

inline constexpr std::string_view kMarkMagic{
    "\xff"
    "VESTREL-MARK/1\n"};

struct Mark {
  std::string guid;  // 16 lowercase hex digits
  std::string time;
  std::string time_int;
  std::string user;
  std::string target;
  std::string config;
  std::string revision;
  std::string dirty;         // "1", "0" or "" (unknown)
  std::uint64_t offset = 0;  // of the magic in the file
};

// The mark whose magic starts |text|, or nothing when it is truncated or
// malformed: a key missing or out of order, a guid that is not 16
// lowercase hex digits, a dirty flag other than "1", "0" or "", or an end
// other than "end\n\0".
std::optional<Mark> parse_mark(std::string_view text);

// Every identity in |bytes|, in the order of the file: the first
// well-formed mark of each guid. Malformed marks are passed over.
std::vector<Mark> find_marks(std::string_view bytes);

}  // namespace vestrel::id
