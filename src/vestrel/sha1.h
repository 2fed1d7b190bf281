// SHA-1 (FIPS 180-4), for deriving name-based identifiers. Not for security.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vestrel {

using Sha1Digest = std::array<std::uint8_t, 20>;

// The SHA-1 digest of |data|.
Sha1Digest sha1(std::string_view data);

}  // namespace vestrel
