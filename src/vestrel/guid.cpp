/*
 * Copies 16 caller-supplied bytes into a GUID record, then overwrites the six version and variant
 * bits, leaving 122 as given.
 */
#include "guid.h"

#include <cstring>

namespace vestrel {

GuidRecord guid_from_random_bytes(const std::uint8_t (&bytes)[16]) {
  GuidRecord guid;
  std::memcpy(&guid.data1, bytes + 0, sizeof guid.data1);
  std::memcpy(&guid.data2, bytes + 4, sizeof guid.data2);
  std::memcpy(&guid.data3, bytes + 6, sizeof guid.data3);
  std::memcpy(guid.data4, bytes + 8, sizeof guid.data4);
  // Masking the loaded value, not a byte, suits either byte order.
  guid.data3 = static_cast<std::uint16_t>((guid.data3 & 0x0FFFu) | 0x4000u);   // version 4
  guid.data4[0] = static_cast<std::uint8_t>((guid.data4[0] & 0x3Fu) | 0x80u);  // variant 10
  return guid;
}

}  // namespace vestrel
