// UF2: 512-byte blocks, each with two magic numbers at its start and one at
// its end, flags, the target address, up to 476 bytes of payload, its block
// number and the file's block count, all little-endian.
#include <cstring>

#include "formats/image.h"

namespace vestrel {

namespace {

constexpr std::size_t kBlock = 512;
constexpr std::size_t kPayloadAt = 32;
constexpr std::size_t kLongestPayload = 476;
constexpr std::uint32_t kMagicStart0 = 0x0a324655, kMagicStart1 = 0x9e5d5157, kMagicEnd = 0x0ab16f30;
constexpr std::uint32_t kNotMainFlash = 0x00000001, kFileContainer = 0x00001000, kFamilyPresent = 0x00002000;

std::uint32_t le32(const char* at) {
  const auto* b = reinterpret_cast<const unsigned char*>(at);
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

}  // namespace

std::optional<Image> decode_uf2(std::string_view bytes, std::string& error) {
  Image image;
  image.format = ImageFormat::kUf2;
  SegmentBuilder builder;
  if (bytes.empty() || bytes.size() % kBlock != 0) {
    error = "not a whole number of 512-byte blocks (UF2)";
    return std::nullopt;
  }
  for (std::size_t index = 0; index < bytes.size() / kBlock; ++index) {
    const char* block = bytes.data() + index * kBlock;
    auto fail = [&](const std::string& why) {
      error = "block " + std::to_string(index) + ": " + why + " (UF2)";
      return std::nullopt;
    };
    if (le32(block) != kMagicStart0 || le32(block + 4) != kMagicStart1 ||
        le32(block + kBlock - 4) != kMagicEnd)
      return fail("magic numbers do not match");
    const std::uint32_t flags = le32(block + 8), address = le32(block + 12), size = le32(block + 16);
    const std::uint32_t number = le32(block + 20), count = le32(block + 24), family = le32(block + 28);
    if (size > kLongestPayload) return fail("payload size " + std::to_string(size) + " over 476 bytes");
    if (number >= count) return fail("block number " + std::to_string(number) + " not below the block count");
    // Blocks not for the main flash and files carried in the container
    // hold no bytes of the image.
    if (flags & (kNotMainFlash | kFileContainer)) continue;
    if ((flags & kFamilyPresent) && !image.family) image.family = family;
    builder.add(address, std::string_view(block + kPayloadAt, size));
  }
  if (!builder.finish(image.segments, error)) {
    error += " (UF2)";
    return std::nullopt;
  }
  return image;
}

}  // namespace vestrel
