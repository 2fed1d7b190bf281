// Decoding the body of a C string literal, independently of how the tool
// encodes one, so the fuzz targets can check that a name survives the trip.
#pragma once

#include <cctype>
#include <optional>
#include <string>
#include <string_view>

namespace fuzz {

// The bytes a C compiler makes of |body| (the text between the quotes), or
// nothing if the body is not valid there: a bare quote, backslash at the end,
// an unknown escape, a raw control byte or line end, or a trigraph ("??" then
// one of =/'()!<>-) that a compiler might replace.
inline std::optional<std::string> decode_c_string_body(std::string_view body) {
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(body[i]);
    if (c == '"' || c < 0x20 || c == 0x7F) return std::nullopt;
    if (c == '?' && i + 2 < body.size() && body[i + 1] == '?' &&
        std::string_view("=/'()!<>-").find(body[i + 2]) != std::string_view::npos)
      return std::nullopt;
    if (c != '\\') {
      out += static_cast<char>(c);
      continue;
    }
    if (++i == body.size()) return std::nullopt;
    const char e = body[i];
    switch (e) {
      case '\\':
        out += '\\';
        break;
      case '"':
        out += '"';
        break;
      case '\'':
        out += '\'';
        break;
      case '?':
        out += '?';
        break;
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'v':
        out += '\v';
        break;
      case 'x': {
        unsigned value = 0;
        std::size_t digits = 0;
        while (i + 1 < body.size() && std::isxdigit(static_cast<unsigned char>(body[i + 1]))) {
          const char h = body[++i];
          value = value * 16 + static_cast<unsigned>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
          if (++digits > 2 && value > 0xFF) return std::nullopt;
        }
        if (digits == 0) return std::nullopt;
        out += static_cast<char>(value);
        break;
      }
      default: {
        if (e < '0' || e > '7') return std::nullopt;
        unsigned value = static_cast<unsigned>(e - '0');
        for (int more = 0; more < 2 && i + 1 < body.size() && body[i + 1] >= '0' && body[i + 1] <= '7';
             ++more)
          value = value * 8 + static_cast<unsigned>(body[++i] - '0');
        if (value > 0xFF) return std::nullopt;
        out += static_cast<char>(value);
      }
    }
  }
  return out;
}

}  // namespace fuzz
