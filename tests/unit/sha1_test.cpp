/*
 * Compares sha1() with known digests, then checks name_based_uuid() against one known result and
 * on its two fixed bit fields. Byte arrays go through hex() first, so a failure prints readable
 * text instead of raw bytes.
 */
#include "vestrel/sha1.h"

#include <gtest/gtest.h>

#include <string>

#include "vestrel/name_uuid.h"

namespace vestrel {
namespace {

// Writes the high half of each byte first, in lowercase and without separators: 0x5A becomes "5a",
// and a 20-byte digest becomes 40 characters. Expected strings must have the same form.
std::string hex(const std::uint8_t* bytes, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0x0F];
  }
  return text;
}

// SHA-1 appends one marker byte and an eight-byte length, then fills up to 64-byte blocks. So 55
// bytes end exactly on a block (55 + 1 + 8 = 64) while 56 need another; 119 and 120 meet the same
// edge one block later.
TEST(Sha1, KnownDigests) {
  const struct {
    std::string input;
    const char* digest;
  } cases[] = {
      // FIPS 180 and RFC 3174 test vectors.
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {[] {
         std::string s;
         for (int i = 0; i < 10; ++i) s += "0123456701234567012345670123456701234567012345670123456701234567";
         return s;
       }(),
       "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
      // The lengths where the padding takes one block or spills into a second.
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
      {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
      {std::string(63, 'a'), "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
      {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
      {std::string(119, 'a'), "ee971065aaa017e0632a8ca6c77bb3bf8b1dfc56"},
      {std::string(120, 'a'), "f34c1488385346a55709ba056ddd08280dd4c6d6"},
  };
  for (const auto& c : cases) {
    const Sha1Digest digest = sha1(c.input);
    // Prints the length, not the input, because one case is a million characters long.
    EXPECT_EQ(hex(digest.data(), digest.size()), c.digest) << "input of " << c.input.size() << " bytes";
  }
}

TEST(Sha1NameBasedUuid, MatchesTheWellKnownVersion5Example) {
  // The DNS namespace of RFC 4122 (6ba7b810-9dad-11d1-80b4-00c04fd430c8);
  // "python.org" in it is 886313e1-3b8a-5372-9b90-0c9aee199e5d.
  const UuidBytes dns = {0x6B, 0xA7, 0xB8, 0x10, 0x9D, 0xAD, 0x11, 0xD1,
                         0x80, 0xB4, 0x00, 0xC0, 0x4F, 0xD4, 0x30, 0xC8};
  const UuidBytes uuid = name_based_uuid(dns, "python.org");
  EXPECT_EQ(hex(uuid.data(), uuid.size()), "886313e13b8a53729b900c9aee199e5d");
}

TEST(Sha1NameBasedUuid, SetsVersionFiveAndVariantTen) {
  for (const char* name : {"", "a", "some longer name"}) {
    for (const int fill : {0x00, 0xFF}) {
      UuidBytes name_space;
      name_space.fill(static_cast<std::uint8_t>(fill));
      const UuidBytes uuid = name_based_uuid(name_space, name);
      // The low four bits of this byte come from the hash and vary, so only the version half is
      // compared; likewise only the top two bits of byte 8 are fixed.
      EXPECT_EQ(uuid[6] & 0xF0, 0x50) << name;
      EXPECT_EQ(uuid[8] & 0xC0, 0x80) << name;
    }
  }
}

}  // namespace
}  // namespace vestrel
