// Fuzzes the firmware image decoders (Intel HEX, S-record, UF2). For any
// input each must not crash, and what it decodes must hold: the segments
// sorted by address, neither overlapping nor touching, none empty, and no
// more bytes than the input (a gap is never filled); a refusal says why.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "formats/image.h"
#include "property.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (const vestrel::ImageFormat format :
       {vestrel::ImageFormat::kIntelHex, vestrel::ImageFormat::kSRecord, vestrel::ImageFormat::kUf2}) {
    std::string error;
    const std::optional<vestrel::Image> image = vestrel::decode_image(format, input, error);
    if (!image) {
      check(!error.empty(), "a refusal gives its reason");
      continue;
    }
    std::size_t total = 0;
    for (std::size_t i = 0; i < image->segments.size(); ++i) {
      const vestrel::Segment& segment = image->segments[i];
      check(!segment.bytes.empty(), "no empty segment");
      total += segment.bytes.size();
      if (i > 0) {
        const vestrel::Segment& before = image->segments[i - 1];
        check(before.address + before.bytes.size() < segment.address, "sorted, apart");
      }
    }
    check(total <= size, "no more bytes than the input");
  }
  (void)vestrel::detect_image(input);
  return 0;
}
