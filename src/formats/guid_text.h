// A build's GUID as text and as a key: the eight CODE_GUID bytes read as one
// big-endian number, so that the key, its hex text and the raw bytes in a
// file all keep the header's byte order. Marks and ledger records write it
// as 16 lowercase hex digits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vestrel {

using GuidKey = std::uint64_t;

// Exactly 16 hex digits, either case; anything else is not a GUID.
std::optional<GuidKey> parse_guid_text(std::string_view text);

// 16 lowercase hex digits.
std::string guid_text(GuidKey key);

// Whether |text| is a GUID as marks and records write it: 16 lowercase hex
// digits.
bool is_guid_text(std::string_view text);

// The value of one hex digit, either case; -1 for any other character.
int hex_digit_value(char c);

// The key of 8 raw bytes as they lie in a file.
GuidKey guid_from_bytes(const unsigned char* bytes);

}  // namespace vestrel
