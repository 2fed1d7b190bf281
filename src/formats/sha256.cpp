#include "formats/sha256.h"

// The one-call digest functions: linked from the static libcrypto they
// bring only the hash (and its CPU dispatch), where the EVP interface
// brings the whole provider machinery into every start of vestrel-link.
#define OPENSSL_API_COMPAT 0x10100000L
#include <openssl/sha.h>

namespace vestrel {

std::string sha256_hex(std::string_view data) {
  SHA256_CTX context;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  if (SHA256_Init(&context) != 1 || SHA256_Update(&context, data.data(), data.size()) != 1 ||
      SHA256_Final(digest, &context) != 1)
    return {};
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * sizeof digest);
  for (const unsigned char byte : digest) {
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  }
  return out;
}

}  // namespace vestrel
