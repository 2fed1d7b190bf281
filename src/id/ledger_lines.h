// Ledger text: lines of JSON records, each naming its GUID. Pure: finding
// which lines hold which GUID, and gathering the records of one GUID from
// every ledger, where two different records are a conflict.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

// The GUID of a record line: the top-level "guid" of one well-formed JSON
// object (a "guid" nested in another value is not it). Nothing for a line
// that is not such an object.
std::optional<GuidKey> line_guid(std::string_view line);

// A line that is not a whole record: cut short, or two records glued.
struct TornLine {
  std::uint64_t offset;  // of the line's first byte
  bool no_line_end;      // the last bytes, without their '\n'
};

// One entry per line of |text| that names a GUID, |base| added to the
// offsets. A line that starts as a record but is not a whole one goes to
// |torn| instead, as does a last line without its '\n' (a reader never
// takes half of an append); the lines after it are read as usual.
void index_lines(std::string_view text, std::uint64_t base, std::vector<LineEntry>& out,
                 std::vector<TornLine>& torn);

// How a torn line is named in a warning.
std::string torn_line_text(const TornLine& torn);

// The line that starts at |offset| of |text|, without its line end.
std::string_view line_at(std::string_view text, std::uint64_t offset);

// The different records of one GUID gathered from the ledgers, each with
// the places it was read from.
class RecordSet {
 public:
  explicit RecordSet(GuidKey guid) : guid_(guid) {}
  // Adds the record of |line|, read from |source|, if it is a well-formed
  // record of this GUID; an equal record already held gains the source.
  // False if the line is not such a record.
  bool add_line(std::string_view line, const std::string& source = {});
  const std::vector<JsonRecord>& records() const { return records_; }
  // Where each record was read from, in the order of records().
  const std::vector<std::vector<std::string>>& sources() const { return sources_; }
  bool conflict() const { return records_.size() > 1; }
  // The records and their sources, handed over.
  std::vector<JsonRecord> take_records() { return std::move(records_); }
  std::vector<std::vector<std::string>> take_sources() { return std::move(sources_); }

 private:
  GuidKey guid_;
  std::vector<JsonRecord> records_;
  std::vector<std::vector<std::string>> sources_;
  // How equal records are told apart: a hash of a record's fields, and the
  // index of each record held with that hash.
  std::unordered_multimap<std::size_t, std::size_t> seen_;
  JsonRecord scratch_;  // the line being read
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
