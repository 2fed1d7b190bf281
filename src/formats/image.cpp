/*
 * Recognises a firmware image by its content, hands it to the decoder of its format, and gives the
 * decoders a shared way to assemble memory. A decoder adds bytes to a SegmentBuilder in file order
 * and calls finish once at the end, which sorts, joins and checks the runs.
 */
#include "formats/image.h"

#include <algorithm>
#include <cstring>

#include "formats/guid_text.h"

namespace vestrel {

namespace {

constexpr unsigned char kUf2Magic[8] = {0x55, 0x46, 0x32, 0x0a, 0x57, 0x51, 0x5d, 0x9e};

std::string hex_address(std::uint64_t address) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Starts at the top digit of 16 or of 8: 0x1234 prints as 0x00001234.
  for (int shift = address > 0xffffffffu ? 60 : 28; shift >= 0; shift -= 4)
    out += kHex[(address >> shift) & 0xf];
  return "0x" + out;
}

// Whether |line| (without its line end) looks like one record: the lead
// character(s) and then hex digits only, an even number of them.
bool record_shaped(std::string_view line, std::size_t lead) {
  if (line.size() < lead + 2 || (line.size() - lead) % 2 != 0) return false;
  for (std::size_t i = lead; i < line.size(); ++i)
    if (hex_digit_value(line[i]) < 0) return false;
  return true;
}

}  // namespace

const char* image_format_name(ImageFormat format) {
  switch (format) {
    case ImageFormat::kIntelHex:
      return "Intel HEX";
    case ImageFormat::kSRecord:
      return "S-record";
    case ImageFormat::kUf2:
      return "UF2";
  }
  return "image";
}

std::optional<ImageFormat> detect_image(std::string_view bytes) {
  if (bytes.size() >= 512 && std::memcmp(bytes.data(), kUf2Magic, sizeof kUf2Magic) == 0)
    return ImageFormat::kUf2;
  // Without a line feed, find returns npos and the whole input is the line.
  std::string_view line = bytes.substr(0, bytes.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // Only the shape is tested here, so a record with a bad checksum is still recognised and its
  // decoder can report the damage.
  if (!line.empty() && line[0] == ':' && record_shaped(line, 1)) return ImageFormat::kIntelHex;
  if (line.size() >= 2 && line[0] == 'S' && line[1] >= '0' && line[1] <= '9' && record_shaped(line, 2))
    return ImageFormat::kSRecord;
  return std::nullopt;
}

std::optional<Image> decode_image(ImageFormat format, std::string_view bytes, std::string& error) {
  switch (format) {
    case ImageFormat::kIntelHex:
      return decode_intel_hex(bytes, error);
    case ImageFormat::kSRecord:
      return decode_srecord(bytes, error);
    case ImageFormat::kUf2:
      return decode_uf2(bytes, error);
  }
  return std::nullopt;
}

void SegmentBuilder::add(std::uint64_t address, std::string_view bytes) {
  if (bytes.empty()) return;
  // Only the latest run is compared; runs that meet out of file order are joined in finish.
  if (!runs_.empty() && runs_.back().address + runs_.back().bytes.size() == address) {
    runs_.back().bytes.append(bytes);
    return;
  }
  runs_.push_back({address, std::string(bytes)});
}

bool SegmentBuilder::finish(std::vector<Segment>& out, std::string& error) {
  // Once sorted, each run need only be compared with the last segment. After 16 bytes at 0x100, a
  // run at 0x110 is joined, one at 0x108 is an error and one at 0x120 starts a new segment.
  std::stable_sort(runs_.begin(), runs_.end(),
                   [](const Segment& a, const Segment& b) { return a.address < b.address; });
  out.clear();
  for (Segment& run : runs_) {
    if (!out.empty()) {
      Segment& last = out.back();
      const std::uint64_t end = last.address + last.bytes.size();
      if (run.address < end) {
        // On this path |out| already holds the earlier segments, so callers must not use it after
        // false.
        error = "two records place bytes at " + hex_address(run.address);
        return false;
      }
      if (run.address == end) {
        last.bytes += run.bytes;
        continue;
      }
    }
    out.push_back(std::move(run));
  }
  runs_.clear();
  return true;
}

}  // namespace vestrel
