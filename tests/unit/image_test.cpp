// Firmware images decoded into the bytes they place: Intel HEX, S-record
// and UF2, the damaged ones refused naming the line or block.
#include "formats/image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vestrel {
namespace {

using namespace std::string_literals;

// Writes two uppercase digits per byte, high nibble first, so byte 0xBE becomes "BE". Zero bytes
// are kept because the loop follows the string's length.
std::string hex_bytes(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    out += kHex[(static_cast<unsigned char>(c) >> 4) & 0xf];
    out += kHex[static_cast<unsigned char>(c) & 0xf];
  }
  return out;
}

// One Intel HEX record with its checksum; |fix| is added to the checksum.
std::string ihex(int type, unsigned offset, const std::string& data, unsigned fix = 0) {
  // The body is the data length, the offset high byte first, the type and the data. The length has
  // one byte, so data must stay within 255 bytes.
  std::string body;
  body += static_cast<char>(data.size());
  body += static_cast<char>(offset >> 8);
  body += static_cast<char>(offset);
  body += static_cast<char>(type);
  body += data;
  unsigned sum = 0;
  for (const char c : body) sum += static_cast<unsigned char>(c);
  // The checksum is the two's complement of the byte sum, making the whole record add up to 0
  // modulo 256. For "AB" at offset 0 the sum is 0x85 and the checksum 0x7B; a fix of 1 writes
  // 0x7C. The outer mask turns 0x100 into 0 when the sum's low byte is 0.
  body += static_cast<char>((0x100 - (sum & 0xff) + fix) & 0xff);
  return ":" + hex_bytes(body) + "\n";
}

const std::string kHexEnd = ":00000001FF\n";

// One S-record with its count and checksum; |fix| is added to the checksum.
std::string srec(int type, std::uint64_t address, const std::string& data, unsigned fix = 0) {
  // Indexed by record type: the width in bytes of the address field. Types 5 and 6 carry a record
  // count in that field, so callers pass the count as the address.
  static constexpr std::size_t kAddressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
  std::string body;
  // The count covers the address, the data and the checksum byte, but not itself: "AB" in a type 1
  // record gives 2 + 2 + 1 = 5.
  body += static_cast<char>(kAddressBytes[type] + data.size() + 1);
  // Counts down so the highest address byte is written first.
  for (std::size_t i = kAddressBytes[type]; i-- > 0;) body += static_cast<char>(address >> (8 * i));
  body += data;
  unsigned sum = 0;
  for (const char c : body) sum += static_cast<unsigned char>(c);
  // Here the checksum is the ones' complement of the sum, unlike Intel HEX. For that "AB" record
  // at address 0 the sum is 0x88, so the checksum is 0x77.
  body += static_cast<char>((~sum + fix) & 0xff);
  return "S" + std::to_string(type) + hex_bytes(body) + "\n";
}

// Appends the value lowest byte first, the order of UF2 header fields.
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
}

// Builds one 512-byte block: eight 32-bit header fields, the payload area and a closing magic
// number. Leaving size at ~0u records the payload's real length; another value lets a test claim a
// length the payload does not have. Payloads must fit in 476 bytes, or the resize below would cut
// them.
std::string uf2_block(std::uint32_t flags, std::uint32_t address, const std::string& payload,
                      std::uint32_t number, std::uint32_t count, std::uint32_t family = 0,
                      std::uint32_t size = ~0u) {
  std::string block;
  put32(block, 0x0a324655);
  put32(block, 0x9e5d5157);
  put32(block, flags);
  put32(block, address);
  put32(block, size == ~0u ? static_cast<std::uint32_t>(payload.size()) : size);
  put32(block, number);
  put32(block, count);
  put32(block, family);
  block += payload;
  // Zero padding puts the closing magic at offset 508 whatever the payload length.
  block.resize(508, '\0');
  put32(block, 0x0ab16f30);
  return block;
}

using Segments = std::vector<std::pair<std::uint64_t, std::string>>;

// Turns segments into plain pairs, which compare with == and keep the decoder's order, so the
// tests check that order too.
Segments segments_of(const Image& image) {
  Segments out;
  for (const Segment& s : image.segments) out.emplace_back(s.address, s.bytes);
  return out;
}

TEST(DetectImage, ByContentNotName) {
  // The accepted Intel HEX text with CR LF has no end-of-file record, so detection does not
  // require a complete file. The last UF2 entry is one byte short of a block and must not match.
  // The ELF literal is split because E is a hex digit and would otherwise be read as part of the
  // \x7f escape.
  const struct {
    std::string bytes;
    std::optional<ImageFormat> format;
  } cases[] = {
      {ihex(0, 0, "AB") + kHexEnd, ImageFormat::kIntelHex},
      {":020000040800F2\r\n", ImageFormat::kIntelHex},
      {srec(0, 0, "hdr") + srec(9, 0, ""), ImageFormat::kSRecord},
      {uf2_block(0, 0, "x", 0, 1), ImageFormat::kUf2},
      {"\x7f"
       "ELF\x02\x01\x01",
       std::nullopt},
      {":not a record\n", std::nullopt},
      {":0\n", std::nullopt},  // odd number of digits
      {"Some text\n", std::nullopt},
      {"S1 is a ship\n", std::nullopt},
      {uf2_block(0, 0, "x", 0, 1).substr(0, 511), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_image(c.bytes), c.format) << c.bytes.substr(0, 20);
}

TEST(IntelHex, AddressesGapsAndRecordOrder) {
  // Segments are expected in ascending address order with touching runs merged. A type 4 record
  // supplies the upper 16 address bits, so 0x0800 and offset 0x100 give 0x08000100; a type 2 value
  // is shifted by four, so 0x1000 and 0x10 give 0x10010. In the wrap case, two bytes fit at
  // 0x1fffe and the next two return to 0x10000. Start address records, types 3 and 5, place no
  // bytes. The s suffix keeps zero bytes that would end an ordinary literal.
  const struct {
    const char* name;
    std::string text;
    Segments segments;
  } cases[] = {
      {"out of order, joined", ihex(0, 2, "CD") + ihex(0, 0, "AB") + kHexEnd, {{0, "ABCD"}}},
      {"gap", ihex(0, 0, "AB") + ihex(0, 0x10, "CD") + kHexEnd, {{0, "AB"}, {0x10, "CD"}}},
      {"extended linear address",
       ihex(4, 0, "\x08\x00"s) + ihex(0, 0x100, "mark") + ihex(5, 0, "\x08\x00\x01\x01"s) + kHexEnd,
       {{0x08000100, "mark"}}},
      {"extended segment address",
       ihex(2, 0, "\x10\x00"s) + ihex(0, 0x10, "x") + ihex(3, 0, "\0\0\0\0"s) + kHexEnd,
       {{0x10010, "x"}}},
      {"4 GiB apart, nothing between allocated",
       ihex(0, 0, "lo") + ihex(4, 0, "\xff\xff"s) + ihex(0, 0, "hi") + kHexEnd,
       {{0, "lo"}, {0xffff0000, "hi"}}},
      {"data wraps within its 64 KiB window",
       ihex(4, 0, "\x00\x01"s) + ihex(0, 0xfffe, "abcd") + kHexEnd,
       {{0x10000, "cd"}, {0x1fffe, "ab"}}},
      {"CR LF, blank lines, lowercase digits", ":0100000041be\r\n\r\n:00000001ff\r\n", {{0, "A"}}},
      {"no data", kHexEnd, {}},
  };
  for (const auto& c : cases) {
    std::string error;
    const std::optional<Image> image = decode_intel_hex(c.text, error);
    // Stops the test on failure, since the next line dereferences the optional.
    ASSERT_TRUE(image) << c.name << ": " << error;
    EXPECT_EQ(segments_of(*image), c.segments) << c.name;
  }
}

TEST(IntelHex, DamageIsRefusedNamingTheLine) {
  const std::string good = ihex(0, 0, "AB");
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {good + ihex(0, 2, "CD", 1) + kHexEnd, "line 2: checksum does not match (Intel HEX)"},
      {good + ":0300000041BE\n" + kHexEnd,
       "line 2: the byte count does not match the record's length (Intel HEX)"},
      {good + "0100000041BE\n" + kHexEnd, "line 2: not a record: no leading ':' (Intel HEX)"},
      {good + ":0100000041B\n" + kHexEnd, "line 2: a record of the wrong length (Intel HEX)"},
      {good + ":01000000G1BE\n" + kHexEnd, "line 2: a character that is not a hex digit (Intel HEX)"},
      {good + ihex(6, 0, "") + kHexEnd, "line 2: unknown record type 6 (Intel HEX)"},
      {good + ihex(4, 0, "\x08"s) + kHexEnd,
       "line 2: an extended linear address record of the wrong length (Intel HEX)"},
      {good + ihex(1, 0, "x"), "line 2: an end-of-file record with data (Intel HEX)"},
      {good + kHexEnd + good, "line 3: a record after the end-of-file record (Intel HEX)"},
      {good, "no end-of-file record: the file is cut short (Intel HEX)"},
      {good + ihex(0, 1, "CD") + kHexEnd, "two records place bytes at 0x00000001 (Intel HEX)"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(decode_intel_hex(c.text, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(SRecord, EveryAddressWidthAndTheCounts) {
  // The count record says 4 for the one S1, one S2 and two S3 records; the S0 header is not
  // counted. The two S3 records touch at 0x08000102 and come out as one segment.
  const std::string text = srec(0, 0, "fw") + srec(1, 0x1000, "ab") + srec(2, 0x123456, "cd") +
                           srec(3, 0x08000100, "ef") + srec(3, 0x08000102, "gh") + srec(5, 4, "") +
                           srec(7, 0x08000000, "");
  std::string error;
  const std::optional<Image> image = decode_srecord(text, error);
  ASSERT_TRUE(image) << error;
  EXPECT_EQ(segments_of(*image), (Segments{{0x1000, "ab"}, {0x123456, "cd"}, {0x08000100, "efgh"}}));
  // The text above ends with S7; this covers the other two end types, along with the wider S6
  // count.
  for (const int end : {8, 9}) {
    EXPECT_TRUE(decode_srecord(srec(1, 0, "x") + srec(6, 1, "") + srec(end, 0, ""), error)) << error;
  }
}

TEST(SRecord, DamageIsRefusedNamingTheLine) {
  const std::string good = srec(1, 0, "AB");
  const std::string end = srec(9, 0, "");
  // The S4 line has a correct checksum, 0xFC for a sum of 3, so its type is what gets it refused.
  // The S105 line claims five bytes where three follow. The overlap case mixes S1 and S3, so
  // addresses of different widths must be compared as the same address space.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {good + srec(2, 0x10000, "CD", 1) + end, "line 2: checksum does not match (S-record)"},
      {good + srec(5, 2, "") + end,
       "line 2: the record count says 2 data records, the file has 1 (S-record)"},
      {good + "S4030000FC\n" + end, "line 2: unknown record type S4 (S-record)"},
      {good + "S1050000FC\n" + end, "line 2: the byte count does not match the record's length (S-record)"},
      {good + ":00000001FF\n" + end, "line 2: not a record: no leading S and type digit (S-record)"},
      {good + "S1030000FZ\n" + end, "line 2: a character that is not a hex digit (S-record)"},
      {good + srec(9, 0, "x"), "line 2: an end record with data (S-record)"},
      {good + end + good, "line 3: a record after the end record (S-record)"},
      {good, "no end record (S7, S8 or S9): the file is cut short (S-record)"},
      {good + srec(3, 1, "CD") + end, "two records place bytes at 0x00000001 (S-record)"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(decode_srecord(c.text, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(Uf2, PayloadsAtTheirAddressesAndFlaggedBlocksLeftOut) {
  // Block 1 comes before block 0, so placement must follow addresses and not file order. Block 0
  // fills 256 bytes from 0x10000000 and ends where "second" begins, giving one segment. The two
  // skipped blocks still take numbers 2 and 3 of the 4.
  const std::string file = uf2_block(0x2000, 0x10000100, "second", 1, 4, 0xe48bff56) +
                           uf2_block(0x2000, 0x10000000, std::string(256, 'a'), 0, 4, 0xe48bff56) +
                           uf2_block(0x1, 0x20000000, "not main flash", 2, 4) +
                           uf2_block(0x1000, 0, "a file in the container", 3, 4, 23);
  std::string error;
  const std::optional<Image> image = decode_uf2(file, error);
  ASSERT_TRUE(image) << error;
  EXPECT_EQ(segments_of(*image), (Segments{{0x10000000, std::string(256, 'a') + "second"}}));
  // The last block has 23 in its family field, which must not replace the value from the placed
  // blocks.
  EXPECT_EQ(image->family, 0xe48bff56u);
}

TEST(Uf2, DamageIsRefusedNamingTheBlock) {
  // The block count of 2 leaves room for a second block, and blocks are numbered from zero in
  // messages, so the damaged one is block 1.
  const std::string good = uf2_block(0, 0, "x", 0, 2);
  std::string bad_magic = uf2_block(0, 0x100, "y", 1, 2);
  // Flips one bit in the closing magic, leaving both opening magics intact, so the end of the
  // block must be checked too.
  bad_magic[508] ^= 1;
  // The limit of 476 is 512 minus the 32-byte header and the 4-byte closing magic; 477 is the
  // first size over it. Number 2 of 2 is out of range because numbers start at 0. The stray byte
  // makes the file 513 bytes long, and that message names no block.
  const struct {
    std::string bytes;
    std::string error;
  } cases[] = {
      {good + bad_magic, "block 1: magic numbers do not match (UF2)"},
      {good + uf2_block(0, 0x100, "y", 1, 2, 0, 477), "block 1: payload size 477 over 476 bytes (UF2)"},
      {good + uf2_block(0, 0x100, "y", 2, 2), "block 1: block number 2 not below the block count (UF2)"},
      {good + "x", "not a whole number of 512-byte blocks (UF2)"},
      {good + uf2_block(0, 0, "y", 1, 2), "two records place bytes at 0x00000000 (UF2)"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(decode_uf2(c.bytes, error));
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace vestrel
