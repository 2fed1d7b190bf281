#include "c_text.h"

#include <algorithm>

namespace vestrel {

std::string escape_c_string(std::string_view bytes) {
  // Most names need no escape at all: they are copied whole.
  const auto plain = [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte != 0x7F && c != '\\' && c != '"' && c != '?';
  };
  if (std::all_of(bytes.begin(), bytes.end(), plain)) return std::string(bytes);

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

namespace {

// The length of the line splice (a backslash, optional blanks, a line end)
// that starts at |at|, or 0 if there is none there. Compilers remove splices
// before they look for the end of a comment.
std::size_t line_splice_length(std::string_view text, std::size_t at) {
  if (text[at] != '\\') return 0;
  std::size_t i = at + 1;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\f' || text[i] == '\v')) ++i;
  if (i == text.size()) return 0;
  if (text[i] == '\r') return i + 1 < text.size() && text[i + 1] == '\n' ? i + 2 - at : i + 1 - at;
  return text[i] == '\n' ? i + 1 - at : 0;
}

}  // namespace

std::string escape_c_comment(std::string_view text) {
  // Without a '*', a backslash or a '?' there is nothing to escape: most
  // paths are copied whole.
  const auto special = [](char c) { return c == '*' || c == '\\' || c == '?'; };
  if (std::none_of(text.begin(), text.end(), special)) return std::string(text);

  std::string out;
  out.reserve(text.size() + 8);
  // The character before, as the compiler sees it once line splices are
  // gone: "*\<newline>/" closes a comment just as "*/" does.
  char previous = '\0';
  std::size_t copied = 0;  // text before this index is already in |out|
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (const std::size_t splice = line_splice_length(text, i)) {
      i += splice - 1;
      continue;
    }
    const char c = text[i];
    // "??/" is a backslash to a compiler that reads trigraphs, and before a
    // line end it would splice lines too.
    const bool trigraph = c == '/' && i >= 2 && text[i - 1] == '?' && text[i - 2] == '?';
    if ((previous == '*' && c == '/') || (previous == '/' && c == '*') || trigraph) {
      out.append(text.substr(copied, i - copied));
      out += '\\';
      copied = i;
    }
    previous = c;
  }
  out.append(text.substr(copied));
  return out;
}

std::string to_crlf(std::string_view text) {
  // Whole runs between line feeds are copied; a path has few or none.
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t copied = 0;  // text before this index is already in |out|
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    out.append(text.data() + copied, i - copied);
    out += "\r\n";
    copied = i + 1;
  }
  out.append(text.data() + copied, text.size() - copied);
  return out;
}

}  // namespace vestrel
