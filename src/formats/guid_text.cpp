/*
 * Converts GUIDs between raw bytes, hex text and a 64-bit key, the first byte or digit being the
 * most significant in each form.
 */
#include "formats/guid_text.h"

namespace vestrel {

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<GuidKey> parse_guid_text(std::string_view text) {
  if (text.size() != 16) return std::nullopt;
  GuidKey key = 0;
  for (const char c : text) {
    const int value = hex_digit_value(c);
    if (value < 0) return std::nullopt;
    key = (key << 4) | static_cast<GuidKey>(value);
  }
  return key;
}

std::string guid_text(GuidKey key) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(16, '0');
  for (int i = 15; i >= 0; --i) {
    text[static_cast<std::size_t>(i)] = kDigits[key & 0xf];
    key >>= 4;
  }
  return text;
}

// Parsing accepts either case but guid_text writes lowercase, so the round trip rejects uppercase:
// "ABCDEF0123456789" parses, yet comes back as "abcdef0123456789" and does not match.
bool is_guid_text(std::string_view text) {
  const std::optional<GuidKey> key = parse_guid_text(text);
  return key && guid_text(*key) == text;
}

GuidKey guid_from_bytes(const unsigned char* bytes) {
  GuidKey key = 0;
  for (int i = 0; i < 8; ++i) key = (key << 8) | bytes[i];
  return key;
}

}  // namespace vestrel
