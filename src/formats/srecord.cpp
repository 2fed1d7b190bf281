// Motorola S-record: "S" type count address data checksum, in hex digits,
// one record a line. The count covers address, data and checksum; the
// checksum is the ones' complement of the low byte of their sum with the
// count. S0 header, S1/S2/S3 data (16/24/32-bit addresses), S5/S6 the
// number of data records so far, S7/S8/S9 the end (with a start address).
#include <cstring>

#include "formats/guid_text.h"
#include "formats/image.h"

namespace vestrel {

// Goes through the text a line at a time, checking each record in full before its data reaches the
// SegmentBuilder, which makes the segments at the end. The first bad record stops the decoding,
// with its line number in |error|.
std::optional<Image> decode_srecord(std::string_view text, std::string& error) {
  Image image;
  image.format = ImageFormat::kSRecord;
  SegmentBuilder builder;
  std::uint64_t data_records = 0;
  bool ended = false;
  std::size_t at = 0;
  // A count byte can announce at most 255 more bytes, so 256 hold the longest record.
  unsigned char record[256];
  for (std::uint64_t number = 1; at < text.size(); ++number) {
    const char* start = text.data() + at;
    const void* newline = std::memchr(start, '\n', text.size() - at);
    const std::size_t length = newline == nullptr
                                   ? text.size() - at
                                   : static_cast<std::size_t>(static_cast<const char*>(newline) - start);
    at += length + (newline == nullptr ? 0 : 1);
    std::string_view line(start, length);
    // Lines may end in "\r\n" as well as "\n".
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto fail = [&](const std::string& why) {
      error = "line " + std::to_string(number) + ": " + why + " (S-record)";
      return std::nullopt;
    };
    // Blank lines are allowed anywhere, even after the end record, and still count in the line
    // numbers.
    if (line.empty()) continue;
    if (ended) return fail("a record after the end record");
    if (line.size() < 2 || line[0] != 'S' || line[1] < '0' || line[1] > '9')
      return fail("not a record: no leading S and type digit");
    const int type = line[1] - '0';
    const std::string_view digits = line.substr(2);
    // Four digits are the least, a count and a checksum. The upper bound keeps the loop below
    // inside |record|.
    if (digits.size() < 4 || digits.size() % 2 != 0 || digits.size() > 2 * sizeof record)
      return fail("a record of the wrong length");
    for (std::size_t i = 0; i < digits.size(); i += 2) {
      const int high = hex_digit_value(digits[i]), low = hex_digit_value(digits[i + 1]);
      // One negative value is enough to make the or negative, so a single test covers both digits.
      if ((high | low) < 0) return fail("a character that is not a hex digit");
      record[i / 2] = static_cast<unsigned char>(high << 4 | low);
    }
    const std::size_t size = digits.size() / 2;
    const unsigned count = record[0];
    // The count leaves out its own byte: a count of 3 means 4 bytes in all.
    if (size != count + 1u) return fail("the byte count does not match the record's length");
    unsigned sum = 0;
    // Adds up everything but the checksum. For S9030000FC the sum is 3, whose complement has the
    // low byte 0xfc.
    for (std::size_t i = 0; i + 1 < size; ++i) sum += record[i];
    if (((~sum) & 0xff) != record[size - 1]) return fail("checksum does not match");
    // Indexed by the type digit. The 0 for S4 is never used, as that type is refused next.
    static constexpr unsigned kAddressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
    const unsigned address_bytes = kAddressBytes[type];
    if (type == 4) return fail("unknown record type S4");
    // The 1 is for the checksum; without this test the length of |data| below would wrap around.
    if (count < address_bytes + 1) return fail("a record too short for its address");
    std::uint64_t address = 0;
    // The highest byte comes first: 12 34 gives 0x1234.
    for (unsigned i = 0; i < address_bytes; ++i) address = address << 8 | record[1 + i];
    const std::string_view data(reinterpret_cast<const char*>(record) + 1 + address_bytes,
                                count - 1 - address_bytes);
    switch (type) {
      case 0:
        break;
      case 1:
      case 2:
      case 3:
        builder.add(address, data);
        ++data_records;
        break;
      case 5:
      case 6:
        if (!data.empty()) return fail("a record count with data");
        // The count is compared modulo the width of its field: after 65537 data records an S5 has
        // to say 1.
        if (address != (data_records & (type == 5 ? 0xffffu : 0xffffffu)))
          return fail("the record count says " + std::to_string(address) + " data records, the file has " +
                      std::to_string(data_records));
        break;
      default:  // 7, 8, 9
        if (!data.empty()) return fail("an end record with data");
        // The start address is read but not kept in the image.
        ended = true;
        break;
    }
  }
  // Without this a file cut off between two lines would pass, since each record left in it is well
  // formed.
  if (!ended) {
    error = "no end record (S7, S8 or S9): the file is cut short (S-record)";
    return std::nullopt;
  }
  if (!builder.finish(image.segments, error)) {
    error += " (S-record)";
    return std::nullopt;
  }
  return image;
}

}  // namespace vestrel
