/*
 * Hashes a byte string with OpenSSL's one-shot digest call and spells the result in lowercase hex,
 * returning an empty string when hashing fails.
 */
#include "link/sha256.h"

#include <openssl/evp.h>

namespace vestrel::link {

std::string sha256_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr) != 1 || size != 32)
    return {};
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned int i = 0; i < size; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

}  // namespace vestrel::link
