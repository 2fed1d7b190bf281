// The mark every stamped program and library carries in its bytes:
//   "\xffVESTREL-MARK/1\n" "guid=...\n" ... "dirty=...\n" "end\n" '\0'
// found by a plain scan of any file (programs, archives, core dumps). The
// link writes it, vestrel-id reads it; both go through this one place. Pure:
// the caller hands over the values or the file's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vestrel {

inline constexpr std::string_view kMarkMagic{
    "\xff"
    "VESTREL-MARK/1\n"};

// No value of a real mark comes near this; it bounds the work a damaged
// mark can cause a reader, and the writer cuts a longer value to it.
inline constexpr std::size_t kLongestMarkValue = 4096;

// The writer cuts each value to this, so that a mark, its NUL included,
// never takes more than kLargestMark bytes: firmware can reserve that much
// for it at a fixed address.
inline constexpr std::size_t kLongestWrittenMarkValue = 128;
inline constexpr std::size_t kLargestMark = 768;

struct Mark {
  std::string guid;      // 16 lowercase hex digits
  std::string time;      // COMPILE_TIME_DATE_STR's text
  std::string time_int;  // COMPILE_TIME_DATE_INT as written, "0x........"
  std::string user;      // USER_NAME's value, its escapes undone
  std::string target;
  std::string config;
  std::string revision;
  std::string dirty;         // "1", "0" or "" (unknown)
  std::uint64_t offset = 0;  // of the magic in the file (found marks only)
};

// The mark's bytes: the magic, "key=value\n" lines and "end\n" (the NUL
// after them is the string literal's). A '\n' or NUL in a value becomes
// '?'; a value longer than kLongestWrittenMarkValue is cut to it, ending
// in "...".
std::string render_mark(const Mark& mark);

// The mark whose magic starts |text|, or nothing when it is truncated or
// malformed: a key missing or out of order, a guid that is not 16
// lowercase hex digits, a dirty flag other than "1", "0" or "", or an end
// other than "end\n\0".
std::optional<Mark> parse_mark(std::string_view text);

// The bytes a parsed mark takes, from its magic to its "end\n".
std::size_t mark_size(const Mark& mark);

// The most bytes parse_mark() looks at: the magic, each key with a value of
// kLongestMarkValue and its line end, and "end\n\0". Bytes that start
// with the magic and run on for this many are a mark or not whatever follows.
inline constexpr std::size_t kLongestMarkRead =
    kMarkMagic.size() + sizeof "guidtimetime_intusertargetconfigrevisiondirty" - 1 +
    8 * (sizeof "=\n" - 1 + kLongestMarkValue) + sizeof "end\n" - 1 + 1;

// Every identity in |bytes|, in the order of the file: the first
// well-formed mark of each content, with its offset (two marks of one guid
// that differ are both kept: the caller calls them a conflict). Malformed
// marks are passed over.
std::vector<Mark> find_marks(std::string_view bytes);

// find_marks() over bytes handed over in blocks of any size, in the order
// of the file: the same marks at the same offsets, so that a large file is
// scanned as it is read. Only the bytes a mark may straddle from one block
// to the next are kept (at most kLongestMarkRead).
class MarkScanner {
 public:
  void add(std::string_view block);
  // Makes room for |marks| marks.
  void reserve(std::size_t marks) {
    marks_.reserve(marks);
    seen_.reserve(marks);
  }
  // The marks, once the last block was added.
  std::vector<Mark> finish();

 private:
  std::size_t scan(std::string_view bytes, std::uint64_t base, std::size_t starts_before, bool last);
  void take(std::string_view bytes, std::uint64_t offset);
  void settle_carry();

  std::string carry_;  // the bytes from carry_at_ on, not yet settled
  std::uint64_t carry_at_ = 0;
  std::uint64_t added_ = 0;
  std::vector<Mark> marks_;
  // A mark is told from an earlier one by its bytes (the same bytes, the
  // same values): the hash of its bytes, then the values of the marks kept.
  std::unordered_multimap<std::size_t, std::size_t> seen_;
};

}  // namespace vestrel
