// Name-based identifiers: the same namespace and name always give the same
// UUID, and different names practically never give the same one.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vestrel {

// The 16 bytes of a UUID in their usual written order ("01234567-89ab-...").
using UuidBytes = std::array<std::uint8_t, 16>;

// The version-5 UUID (RFC 4122, section 4.3) of |name| in |name_space|: the
// first 16 bytes of SHA-1(name_space bytes, then name bytes), with the
// version set to 5 (byte 6) and the variant to 10 (byte 8).
UuidBytes name_based_uuid(const UuidBytes& name_space, std::string_view name);

}  // namespace vestrel
