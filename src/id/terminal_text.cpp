/*
 * Rewrites text so that printing it shows its bytes instead of letting them act.
 * append_terminal_safe() does the work in one pass: it copies runs of printable ASCII whole,
 * escapes the other ASCII bytes, and asks utf8_sequence() whether a higher byte starts a character
 * that can be copied, escaped by code point or escaped as a lone byte. terminal_safe() wraps it,
 * and summary_value() adds quoting on top.
 */
#include "id/terminal_text.h"

#include <cstdint>

namespace vestrel::id {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_u(std::string& out, std::uint32_t code) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xf];
}

bool bidi_control(std::uint32_t code) {
  return code == 0x061c || code == 0x200e || code == 0x200f || (code >= 0x202a && code <= 0x202e) ||
         (code >= 0x2066 && code <= 0x2069);
}

// The length of the well-formed UTF-8 sequence at |at| (overlong forms,
// surrogates and code points past U+10FFFF refused) and its code point;
// 0 when there is none.
std::size_t utf8_sequence(std::string_view text, std::size_t at, std::uint32_t& code) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length;
  std::uint32_t min;
  // Leads 0xc0 and 0xc1 could only begin overlong forms and those above 0xf4 only code points past
  // U+10FFFF, so they are refused here.
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2, code = lead & 0x1f, min = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, code = lead & 0x0f, min = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, code = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // Checked before the loop, which would otherwise read past the end of a sequence cut short.
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xc0) != 0x80) return 0;
    code = (code << 6) | (byte(at + i) & 0x3f);
  }
  // |min| catches the remaining overlong forms: e0 80 af decodes to 0x2f, below 0x800.
  if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  return length;
}

}  // namespace

std::string terminal_safe(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  append_terminal_safe(out, value);
  return out;
}

void append_terminal_safe(std::string& out, std::string_view value) {
  std::size_t at = 0;
  while (at < value.size()) {
    // Printable ASCII but the backslash, the bulk of any value, at once.
    std::size_t plain = at;
    while (plain < value.size() && static_cast<unsigned char>(value[plain]) >= 0x20 &&
           static_cast<unsigned char>(value[plain]) < 0x7f && value[plain] != '\\')
      ++plain;
    out.append(value, at, plain - at);
    at = plain;
    if (at == value.size()) break;
    const unsigned char c = static_cast<unsigned char>(value[at]);
    if (c < 0x80) {
      if (c == '\\') {
        out += "\\\\";
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\t') {
        out += "\\t";
      } else if (c < 0x20 || c == 0x7f) {
        append_u(out, c);
      } else {
        out += static_cast<char>(c);
      }
      ++at;
      continue;
    }
    std::uint32_t code = 0;
    const std::size_t length = utf8_sequence(value, at, code);
    if (length == 0) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
      // Only one byte is consumed, so a valid character right after a broken sequence is still
      // read: e2 followed by "A" gives \xe2A.
      ++at;
    } else if ((code >= 0x80 && code <= 0x9f) || bidi_control(code)) {
      append_u(out, code);
      at += length;
    } else {
      out.append(value, at, length);
      at += length;
    }
  }
}

std::string summary_value(std::string_view value) {
  if (value.empty()) return "-";
  const std::string safe = terminal_safe(value);
  // Backslashes are already doubled by now, so the \" added below cannot be confused with one from
  // the value: a "b becomes "a \"b".
  if (safe.find_first_of(" \"") == std::string::npos) return safe;
  std::string out = "\"";
  for (const char c : safe) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace vestrel::id
