// The 16-byte identifier record and its shaping from random bytes. Pure: the
// platform layer supplies the bytes, or a record of its own.
#pragma once

#include <cstdint>

namespace vestrel {

// Laid out as the Windows GUID structure. Only data4 ends up in the header;
// the other fields are generated and otherwise unused.
struct GuidRecord {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data4[8];
};
static_assert(sizeof(GuidRecord) == 16, "a GUID record is 16 bytes");

// Shapes 16 random bytes as a version-4 UUID (RFC 4122) laid out as a GUID
// record: data1..data3 take bytes 0-7 in host order, data4 takes bytes 8-15.
GuidRecord guid_from_random_bytes(const std::uint8_t (&bytes)[16]);

}  // namespace vestrel
