// The SOURCE_DATE_EPOCH convention: a build's date fixed by its environment.
#pragma once

#include <cstdint>
#include <string_view>

namespace vestrel {

// 9999-12-31 23:59:59 UTC, the last second whose time text has a four-digit
// year.
inline constexpr std::uint64_t kLatestSourceDate = 253402300799u;

// Reads a SOURCE_DATE_EPOCH value: one or more ASCII digits and nothing else
// (no sign, no spaces, no "0x"), at most kLatestSourceDate. False for anything
// else, the empty text included; |seconds| is then left alone.
bool parse_source_date(std::string_view text, std::uint64_t& seconds);

}  // namespace vestrel
