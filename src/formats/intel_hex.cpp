// Intel HEX: ":" count(1) offset(2) type(1) data(count) checksum(1), in hex
// digits, one record a line. Types 00 data, 01 end of file, 02 extended
// segment address, 03 start segment address, 04 extended linear address,
// 05 start linear address.
#include <cstring>

#include "formats/guid_text.h"
#include "formats/image.h"

namespace vestrel {

namespace {

// The next line of |text| from |at| without its line end; |at| moves past it.
std::string_view next_line(std::string_view text, std::size_t& at) {
  // Callers keep |at| below the size of the text, so there is at least one byte to search. The
  // last line may lack its line feed; |at| then stops exactly at the end, which ends the caller's
  // loop.
  const char* start = text.data() + at;
  const void* newline = std::memchr(start, '\n', text.size() - at);
  const std::size_t length = newline == nullptr
                                 ? text.size() - at
                                 : static_cast<std::size_t>(static_cast<const char*>(newline) - start);
  at += length + (newline == nullptr ? 0 : 1);
  std::string_view line(start, length);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Hex digit pairs to bytes; false on a character that is not a hex digit.
bool unhex(std::string_view digits, unsigned char* out) {
  // Writes half as many bytes as there are digits; the caller has to check beforehand that |out|
  // has room and that the number of digits is even.
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    const int high = hex_digit_value(digits[i]), low = hex_digit_value(digits[i + 1]);
    // The -1 of a bad digit has its sign bit set, which survives the OR, so one test covers both
    // digits.
    if ((high | low) < 0) return false;
    out[i / 2] = static_cast<unsigned char>(high << 4 | low);
  }
  return true;
}

}  // namespace

std::optional<Image> decode_intel_hex(std::string_view text, std::string& error) {
  Image image;
  image.format = ImageFormat::kIntelHex;
  SegmentBuilder builder;
  // Added to the offset of each data record; it stays in force until the next address record
  // replaces it.
  std::uint64_t base = 0;
  bool ended = false;
  std::size_t at = 0;
  // Room for the largest record: four bytes of header, 255 of data and the checksum.
  unsigned char record[5 + 255];
  for (std::uint64_t number = 1; at < text.size(); ++number) {
    const std::string_view line = next_line(text, at);
    auto fail = [&](const std::string& why) {
      error = "line " + std::to_string(number) + ": " + why + " (Intel HEX)";
      return std::nullopt;
    };
    // Tested before |ended|, so blank lines may follow the end-of-file record. They still count in
    // the line number.
    if (line.empty()) continue;
    if (ended) return fail("a record after the end-of-file record");
    if (line[0] != ':') return fail("not a record: no leading ':'");
    const std::string_view digits = line.substr(1);
    // Ten digits are the five bytes of a record without data. The upper limit has to hold before
    // unhex, which does not check the size of the buffer.
    if (digits.size() < 10 || digits.size() % 2 != 0 || digits.size() > 2 * sizeof record)
      return fail("a record of the wrong length");
    if (!unhex(digits, record)) return fail("a character that is not a hex digit");
    const std::size_t size = digits.size() / 2;
    const unsigned count = record[0];
    if (size != count + 5u) return fail("the byte count does not match the record's length");
    unsigned sum = 0;
    for (std::size_t i = 0; i < size; ++i) sum += record[i];
    // The checksum makes all bytes add up to 0 modulo 256: for :00000001FF the sum is 0x01 + 0xFF
    // = 0x100, whose low byte is 0.
    if ((sum & 0xff) != 0) return fail("checksum does not match");
    const unsigned offset = static_cast<unsigned>(record[1]) << 8 | record[2];
    const unsigned char* data = record + 4;
    // Reads big-endian; each use below first checks that |count| covers the bytes it asks for.
    auto value = [&](unsigned n) {
      std::uint64_t v = 0;
      for (unsigned i = 0; i < n; ++i) v = v << 8 | data[i];
      return v;
    };
    switch (record[3]) {
      case 0x00: {
        // Data wraps within its 64 KiB window, as the format says.
        const std::size_t first = count < 0x10000u - offset ? count : 0x10000u - offset;
        builder.add(base + offset, std::string_view(reinterpret_cast<const char*>(data), first));
        builder.add(base, std::string_view(reinterpret_cast<const char*>(data) + first, count - first));
        break;
      }
      case 0x01:
        if (count != 0) return fail("an end-of-file record with data");
        ended = true;
        break;
      case 0x02:
        if (count != 2) return fail("an extended segment address record of the wrong length");
        // The value counts units of 16 bytes: 0x1000 gives a base of 0x10000.
        base = value(2) << 4;
        break;
      case 0x04:
        if (count != 2) return fail("an extended linear address record of the wrong length");
        // The value is the upper half of a 32-bit address: 0x0800 gives a base of 0x08000000.
        base = value(2) << 16;
        break;
      case 0x03:
      case 0x05:
        // A start address places no bytes in memory, so the record is checked and otherwise
        // ignored.
        if (count != 4) return fail("a start address record of the wrong length");
        break;
      default:
        return fail("unknown record type " + std::to_string(record[3]));
    }
  }
  if (!ended) {
    error = "no end-of-file record: the file is cut short (Intel HEX)";
    return std::nullopt;
  }
  // Overlaps show only once all runs are sorted, so this error names an address and not a line.
  if (!builder.finish(image.segments, error)) {
    error += " (Intel HEX)";
    return std::nullopt;
  }
  return image;
}

}  // namespace vestrel
