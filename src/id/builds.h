// The builds a ledger holds, for `vestrel-id list` and `publish`: one
// record each, newest first, picked by GUID prefix, target or time, shown
// as a line, as JSON or as rows of a page. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/guid_text.h"
#include "formats/json.h"

namespace vestrel::id {

// The first 6 to 15 hex digits of a GUID (16 make a whole GUID).
struct GuidPrefix {
  GuidKey value = 0;
  unsigned digits = 0;
  bool matches(GuidKey key) const { return (key >> (4 * (16 - digits))) == value; }
};
inline constexpr unsigned kShortestPrefix = 6;
std::optional<GuidPrefix> parse_guid_prefix(std::string_view text);

struct Build {
  GuidKey guid = 0;
  std::optional<std::int64_t> time;  // the record's time_int, if it has a usable one
  JsonRecord record;
};

Build make_build(GuidKey guid, JsonRecord record);

// Newest first; builds of no known time last; then by GUID, so the order
// is the same on every run.
void sort_newest_first(std::vector<Build>& builds);

struct BuildFilter {
  std::optional<std::string> target;  // exactly this target
  std::optional<std::int64_t> since;  // built at or after this time
};
bool keep(const Build& build, const BuildFilter& filter);

// One line: time, GUID, target, configuration, revision (with "-dirty"
// when tracked files had changed) and host, each as on the summary line.
std::string render_build_line(const Build& build);
// One JSON object on one line: schema, guid, time_unix, time_iso, record.
std::string render_build_json(const Build& build);

// A record's string field, or empty.
std::string record_text(const JsonRecord& record, std::string_view key);

}  // namespace vestrel::id
