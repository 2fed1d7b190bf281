// Firmware images: Intel HEX, Motorola S-record and UF2 decoded into the
// bytes they place in a device's memory. Pure. The segments hold only the
// bytes the file gives (a gap costs nothing), so what a decode allocates is
// bounded by the size of its input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vestrel {

enum class ImageFormat { kIntelHex, kSRecord, kUf2 };

// "Intel HEX", "S-record", "UF2".
const char* image_format_name(ImageFormat format);

// A run of bytes at consecutive addresses.
struct Segment {
  std::uint64_t address = 0;
  std::string bytes;
};

struct Image {
  ImageFormat format = ImageFormat::kIntelHex;
  // Sorted by address; neither overlapping nor touching (adjacent runs are
  // joined, so that a mark split over records is whole here).
  std::vector<Segment> segments;
  std::optional<std::uint32_t> family;  // UF2's family id, where its blocks give one
};

// The format |bytes| is written in, judged by their content: UF2's magic
// numbers, or a first line that is an Intel HEX or S-record record.
// Nothing for anything else.
std::optional<ImageFormat> detect_image(std::string_view bytes);

// Decodes |bytes| in |format|. Nothing, with the reason in |error| (naming
// the line or block), when the file is damaged: a checksum that does not
// match, a malformed or unknown record, overlapping data, a missing end.
std::optional<Image> decode_image(ImageFormat format, std::string_view bytes, std::string& error);

// One decoder per format (decode_image picks one).
std::optional<Image> decode_intel_hex(std::string_view text, std::string& error);
std::optional<Image> decode_srecord(std::string_view text, std::string& error);
std::optional<Image> decode_uf2(std::string_view bytes, std::string& error);

// Shared by the decoders: bytes placed at |address|, in the order the file
// gives them. Runs that continue the last one are appended to it, so the
// common file costs one copy of its data.
class SegmentBuilder {
 public:
  void add(std::uint64_t address, std::string_view bytes);
  // The sorted, joined segments; false, with |error| naming the address,
  // when two records place bytes at one address.
  bool finish(std::vector<Segment>& out, std::string& error);

 private:
  std::vector<Segment> runs_;
};

}  // namespace vestrel
