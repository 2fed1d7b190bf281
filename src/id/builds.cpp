/*
 * Turns ledger records into Build values and orders, filters and prints them. make_build reads the
 * time out of the record once, and sorting, the since filter and both renderers use that copy; the
 * other values are looked up in the record when needed.
 */
#include "id/builds.h"

#include <algorithm>

#include "formats/guid_text.h"
#include "id/report.h"
#include "id/terminal_text.h"
#include "id/time_iso.h"

namespace vestrel::id {

// Each digit shifts the value left by 4 bits, so "0a1b2c" gives 0x0a1b2c with 6 digits, and
// matches compares it with the key shifted right by 40. The length limits keep that shift between
// 4 and 40, below the 64 at which it would be undefined.
std::optional<GuidPrefix> parse_guid_prefix(std::string_view text) {
  if (text.size() < kShortestPrefix || text.size() >= 16) return std::nullopt;
  GuidPrefix prefix;
  for (const char c : text) {
    const int digit = hex_digit_value(c);
    if (digit < 0) return std::nullopt;
    prefix.value = (prefix.value << 4) | static_cast<GuidKey>(digit);
  }
  prefix.digits = static_cast<unsigned>(text.size());
  return prefix;
}

// A missing field and one that is not a string look the same to callers: both give empty text.
std::string record_text(const JsonRecord& record, std::string_view key) {
  const JsonField* field = find_field(record, key);
  return field && field->is_string ? field->value : std::string();
}

Build make_build(GuidKey guid, JsonRecord record) {
  Build build;
  build.guid = guid;
  // Has to come before the record is moved from.
  build.time = parse_time_int(record_text(record, "time_int"));
  build.record = std::move(record);
  return build;
}

void sort_newest_first(std::vector<Build>& builds) {
  std::stable_sort(builds.begin(), builds.end(), [](const Build& a, const Build& b) {
    // Dated builds go before undated ones; past this line both have a time or neither has, so
    // testing a.time is enough.
    if (a.time.has_value() != b.time.has_value()) return a.time.has_value();
    if (a.time && *a.time != *b.time) return *a.time > *b.time;
    return a.guid < b.guid;
  });
}

bool keep(const Build& build, const BuildFilter& filter) {
  if (filter.target && record_text(build.record, "target") != *filter.target) return false;
  // An undated build cannot be shown to be recent enough, so any since limit drops it.
  if (filter.since && (!build.time || *build.time < *filter.since)) return false;
  return true;
}

std::string render_build_line(const Build& build) {
  const std::optional<std::string> iso = build.time ? iso_utc(*build.time) : std::nullopt;
  std::string revision = summary_value(record_text(build.record, "revision"));
  if (record_text(build.record, "dirty") == "1") revision += "-dirty";
  return (iso ? *iso : std::string("-")) + " " + guid_text(build.guid) + " " +
         summary_value(record_text(build.record, "target")) + " " +
         summary_value(record_text(build.record, "config")) + " " + revision + " " +
         summary_value(record_text(build.record, "host")) + "\n";
}

std::string render_build_json(const Build& build) {
  const std::optional<std::string> iso = build.time ? iso_utc(*build.time) : std::nullopt;
  // time_unix depends on the time alone, so it can hold a number while time_iso is null because
  // iso_utc gave nothing.
  return "{\"schema\":" + std::to_string(kJsonSchema) + ",\"guid\":\"" + guid_text(build.guid) +
         "\",\"time_unix\":" + (build.time ? std::to_string(*build.time) : "null") +
         ",\"time_iso\":" + (iso ? json_string(*iso) : "null") +
         ",\"record\":" + render_json_record(build.record) + "}\n";
}

}  // namespace vestrel::id
