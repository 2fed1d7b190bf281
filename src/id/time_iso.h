// Times as vestrel-id shows them: ISO 8601 in UTC ("2026-12-17T03:24:52Z").
// A mark's time text is local time with no zone; its time_int, the same
// moment in UTC seconds, is what the ISO text is made from. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vestrel::id {

// A time_int as marks and records write it: "0x" and 1 to 16 hex digits.
std::optional<std::int64_t> parse_time_int(std::string_view text);

// "YYYY-MM-DDThh:mm:ssZ" for seconds since 1970 (years 0 to 9999).
std::optional<std::string> iso_utc(std::int64_t seconds);

// A --since value: "YYYY-MM-DD" (its midnight, UTC), "YYYY-MM-DDThh:mm:ss"
// with "Z" or nothing after it (UTC either way), or "@" and seconds.
std::optional<std::int64_t> parse_since(std::string_view text);

}  // namespace vestrel::id
