#include "formats/sha256.h"

// The one-call digest functions: linked from the static libcrypto they
// bring only the hash (and its CPU dispatch), where the EVP interface
// brings the whole provider machinery into every start of vestrel-link.
#define OPENSSL_API_COMPAT 0x10100000L
#include <openssl/sha.h>

namespace vestrel {

namespace {

SHA256_CTX* context_of(unsigned char* storage) {
  return reinterpret_cast<SHA256_CTX*>(storage);
}

}  // namespace

Sha256::Sha256() {
  static_assert(sizeof(SHA256_CTX) <= sizeof context_ && alignof(SHA256_CTX) <= 8, "room for the context");
  ok_ = SHA256_Init(context_of(context_)) == 1;
}

void Sha256::add(std::string_view data) {
  if (ok_ && !data.empty()) ok_ = SHA256_Update(context_of(context_), data.data(), data.size()) == 1;
}

std::string Sha256::hex() {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  if (!ok_ || SHA256_Final(digest, context_of(context_)) != 1) return {};
  ok_ = false;  // the context is spent
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * sizeof digest);
  for (const unsigned char byte : digest) {
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  }
  return out;
}

std::string sha256_hex(std::string_view data) {
  Sha256 hash;
  hash.add(data);
  return hash.hex();
}

}  // namespace vestrel
