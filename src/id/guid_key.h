// A build's GUID as vestrel-id handles it: the eight CODE_GUID bytes read as
// one big-endian number, so that the key, its hex text and the raw bytes in
// a file all keep the header's byte order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vestrel::id {

using GuidKey = std::uint64_t;

// Exactly 16 hex digits, either case; anything else is not a GUID.
std::optional<GuidKey> parse_guid_text(std::string_view text);

// 16 lowercase hex digits.
std::string guid_text(GuidKey key);

// The key of 8 raw bytes as they lie in a file.
GuidKey guid_from_bytes(const unsigned char* bytes);

}  // namespace vestrel::id
