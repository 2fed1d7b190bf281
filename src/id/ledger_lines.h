// Ledger text: lines of JSON records, each naming its GUID. Pure: finding
// which lines hold which GUID, and gathering the records of one GUID from
// every ledger, where two different records are a conflict.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "id/guid_key.h"
#include "id/json_record.h"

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
// mark. A bit per hash bucket turns most positions down at once; a sorted
// list confirms the rest.
class KeySet {
 public:
  explicit KeySet(std::vector<GuidKey> keys);
  bool empty() const { return keys_.empty(); }
  bool contains(GuidKey key) const;

  struct Hit {
    GuidKey guid;
    std::uint64_t offset;
  };
  // The first place of each known GUID whose 8 bytes lie in |bytes|, in the
  // order of the file.
  std::vector<Hit> scan(std::string_view bytes) const;

 private:
  static constexpr unsigned kBucketBits = 24;
  static std::uint64_t bucket(GuidKey key) { return (key * 0x9e3779b97f4a7c15ull) >> (64 - kBucketBits); }
  std::vector<GuidKey> keys_;
  std::vector<std::uint64_t> buckets_;
};

}  // namespace vestrel::id
