// SHA-256 (FIPS 180-4) by libcrypto: the ledger's hash of a linked file and
// of its flags.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vestrel {

// A digest taken over bytes handed over in pieces, so that a large file is
// hashed as it is read rather than held whole.
class Sha256 {
 public:
  Sha256();
  void add(std::string_view data);
  // The digest of everything added, as 64 lowercase hex digits; empty if
  // libcrypto failed at any step. Ends the digest.
  std::string hex();

 private:
  // libcrypto's context, kept here so that its header stays out of ours.
  alignas(8) unsigned char context_[128];
  bool ok_ = true;
};

// The digest of |data| as 64 lowercase hex digits; empty if libcrypto failed.
std::string sha256_hex(std::string_view data);

}  // namespace vestrel
