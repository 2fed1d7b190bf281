#include "c_text.h"

namespace vestrel {

std::string escape_c_string(std::string_view bytes) {
  static constexpr char kOctal[] = "01234567";
  std::string out;
  out.reserve(bytes.size());
  char previous = '\0';
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      case '?':
        out += previous == '?' ? "\\?" : "?";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          // Always three octal digits, so a following digit cannot join the escape.
          out += '\\';
          out += kOctal[(byte >> 6) & 7];
          out += kOctal[(byte >> 3) & 7];
          out += kOctal[byte & 7];
        } else {
          out += c;
        }
    }
    previous = c;
  }
  return out;
}

std::string escape_c_comment(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  char previous = '\0';
  for (const char c : text) {
    if ((previous == '*' && c == '/') || (previous == '/' && c == '*')) out += '\\';
    out += c;
    previous = c;
  }
  return out;
}

std::string to_crlf(std::string_view text) {
  // Copies the text between line feeds in whole runs: this is on every run's
  // path, and a byte-at-a-time append costs more than the rest of rendering.
  std::string out;
  out.reserve(text.size() + 32);
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      out.append(text.substr(start));
      break;
    }
    out.append(text.substr(start, end - start));
    out.append("\r\n", 2);
    start = end + 1;
  }
  return out;
}

}  // namespace vestrel
