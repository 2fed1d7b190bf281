// SHA-256 (FIPS 180-4) by libcrypto: the ledger's hash of a linked file and
// of its flags.
#pragma once

#include <string>
#include <string_view>

namespace vestrel {

// The digest as 64 lowercase hex digits; empty if libcrypto failed.
std::string sha256_hex(std::string_view data);

}  // namespace vestrel
