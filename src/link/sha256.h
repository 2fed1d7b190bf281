// SHA-256 (FIPS 180-4): the ledger's hash of a linked file and of its flags.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vestrel::link {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::string_view data);

// The digest as 64 lowercase hex digits.
std::string sha256_hex(std::string_view data);

}  // namespace vestrel::link
