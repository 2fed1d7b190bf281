// Ledger text: lines of JSON records, each naming its GUID. Pure: finding
// which lines hold which GUID, and gathering the records of one GUID from
// every ledger, where two different records are a conflict.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/guid_text.h"
#include "formats/json.h"

namespace vestrel::id {

struct LineEntry {
  GuidKey guid;
  std::uint64_t offset;  // of the line's first byte
  bool operator<(const LineEntry& other) const {
    return guid != other.guid ? guid < other.guid : offset < other.offset;
  }
};

// The GUID a record line names, found without parsing the whole line (the
// lookup parses the lines it picks).
std::optional<GuidKey> line_guid(std::string_view line);

// One entry per line of |text| that names a GUID, |base| added to the
// offsets. A last line without its '\n' counts: a reader may see a record
// being appended, and the parse that follows refuses a torn one.
void index_lines(std::string_view text, std::uint64_t base, std::vector<LineEntry>& out);

// The line that starts at |offset| of |text|, without its line end.
std::string_view line_at(std::string_view text, std::uint64_t offset);

// The different records of one GUID gathered from the ledgers.
class RecordSet {
 public:
  explicit RecordSet(GuidKey guid) : guid_(guid) {}
  // Adds the record of |line| if it is a well-formed record of this GUID
  // and not one already held; false if the line is not such a record.
  bool add_line(std::string_view line);
  const std::vector<JsonRecord>& records() const { return records_; }
  bool conflict() const { return records_.size() > 1; }

 private:
  GuidKey guid_;
  std::vector<JsonRecord> records_;
  std::vector<std::string> rendered_;  // how equal records are told apart
};

// The known GUIDs, for looking for their raw bytes in a file that has no
// mark: every position of the file is a candidate. Two bits in one word of a
// 2 MiB filter turn nearly all positions down with one memory access; an
// open-addressed table confirms the rest.
class KeySet {
 public:
  explicit KeySet(std::vector<GuidKey> keys);
  bool empty() const { return size_ == 0; }
  bool contains(GuidKey key) const;

  struct Hit {
    GuidKey guid;
    std::uint64_t offset;
  };
  // The first place of each known GUID whose 8 bytes lie in |bytes|, in the
  // order of the file.
  std::vector<Hit> scan(std::string_view bytes) const;

 private:
  static constexpr unsigned kWordBits = 18;  // 2^18 words of 64 bits
  static std::uint64_t spread(GuidKey key) { return key * 0x9e3779b97f4a7c15ull; }
  static std::uint64_t word(std::uint64_t h) { return h >> (64 - kWordBits); }
  static std::uint64_t bits(std::uint64_t h) {
    return (std::uint64_t{1} << (h & 63)) | (std::uint64_t{1} << ((h >> 6) & 63));
  }
  std::size_t slot(GuidKey key) const {
    return static_cast<std::size_t>((key * 0xff51afd7ed558ccdull) >> shift_);
  }

  std::size_t size_ = 0;
  std::vector<std::uint64_t> filter_;
  std::vector<GuidKey> table_;  // 0 marks a free slot: the zero GUID is never held
  unsigned shift_ = 64;
};

}  // namespace vestrel::id
