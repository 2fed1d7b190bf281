#include "link/mark.h"

#include <cstddef>
#include <string>

#include "formats/guid_text.h"

namespace vestrel::link {

namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The value of "#define <name> <value>" in |text|, the line end left out.
std::optional<std::string_view> macro(std::string_view text, std::string_view name) {
  const std::string prefix = "#define " + std::string(name) + " ";
  std::size_t at = 0;
  while ((at = text.find(prefix, at)) != std::string_view::npos) {
    if (at == 0 || text[at - 1] == '\n') {
      std::string_view value = text.substr(at + prefix.size());
      value = value.substr(0, value.find('\n'));
      if (!value.empty() && value.back() == '\r') value.remove_suffix(1);
      return value;
    }
    at += prefix.size();
  }
  return std::nullopt;
}

// The value of a C string literal's body as Vestrel writes one.
std::optional<std::string> unescape_c_string(std::string_view body) {
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == body.size()) return std::nullopt;
    const char e = body[i];
    if (e >= '0' && e <= '7') {
      int value = 0;
      std::size_t digits = 0;
      while (digits < 3 && i < body.size() && body[i] >= '0' && body[i] <= '7') {
        value = value * 8 + (body[i] - '0');
        ++i;
        ++digits;
      }
      --i;
      out += static_cast<char>(value & 0xff);
      continue;
    }
    switch (e) {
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
      default:
        out += e;  // \\ \" \? \'
    }
  }
  return out;
}

std::optional<std::string> quoted(std::optional<std::string_view> value) {
  if (!value || value->size() < 2 || value->front() != '"' || value->back() != '"') return std::nullopt;
  return unescape_c_string(value->substr(1, value->size() - 2));
}

void escape_for_literal(std::string& out, std::string_view bytes) {
  static constexpr char kOctal[] = "01234567";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && c != '\\' && c != '"' && c != '?') {
      out += c;
    } else {
      out += '\\';
      out += kOctal[(byte >> 6) & 7];
      out += kOctal[(byte >> 3) & 7];
      out += kOctal[byte & 7];
    }
  }
}

}  // namespace

std::optional<HeaderValues> parse_identity_header(std::string_view text) {
  HeaderValues values;
  const std::optional<std::string_view> guid = macro(text, "CODE_GUID");
  if (!guid || guid->size() != 2 + 8 * 4 + 7 || guid->front() != '{' || guid->back() != '}')
    return std::nullopt;
  std::string digits;
  for (std::size_t i = 0; i < 8; ++i) {
    const std::string_view byte = guid->substr(1 + 5 * i, 4);
    if (byte[0] != '0' || (byte[1] != 'x' && byte[1] != 'X') || !is_hex(byte[2]) || !is_hex(byte[3]))
      return std::nullopt;
    if (i < 7 && (*guid)[1 + 5 * i + 4] != ',') return std::nullopt;
    digits += byte.substr(2);
  }
  values.guid = guid_text(*parse_guid_text(digits));
  const std::optional<std::string> time = quoted(macro(text, "COMPILE_TIME_DATE_STR"));
  const std::optional<std::string_view> time_int = macro(text, "COMPILE_TIME_DATE_INT");
  const std::optional<std::string> user = quoted(macro(text, "USER_NAME"));
  if (!time || !time_int || !user || time_int->size() != 10 || time_int->substr(0, 2) != "0x")
    return std::nullopt;
  for (const char c : time_int->substr(2))
    if (!is_hex(c)) return std::nullopt;
  values.time = *time;
  values.time_int = std::string(*time_int);
  values.user = *user;
  return values;
}

std::string mark_symbol(std::string_view target) {
  std::string out = "vestrel_mark_";
  for (const char c : target) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    out += word ? c : '_';
  }
  return out;
}

std::string mark_header(const Mark& mark, std::string_view symbol) {
  const std::string name(symbol);
  std::string literal;
  const std::string text = render_mark(mark);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    literal += "    \"";
    escape_for_literal(literal, text.substr(start, end + 1 - start));
    literal += "\"\n";
    start = end + 1;
  }
  // The note's descriptor is the mark and its NUL, padded to 4 bytes.
  const std::string length = std::to_string(text.size() + 1);
  const std::string padded = std::to_string((text.size() + 1 + 3) / 4 * 4);
  const std::string note = name + "_note";
  // Kept by the link's -u <symbol> (an attribute a compiler may ignore
  // would not do): the symbol is external, and hidden where ELF allows
  // (declared so: C++ sees the const definition alone as internal).
  return "/* Vestrel's mark of this build, found in the program's bytes. Written\n"
         "   for the link's compile of the identity source; do not edit. */\n"
         "#ifdef __cplusplus\n"
         "extern \"C\" {\n"
         "#endif\n"
         "#pragma GCC diagnostic push\n"
         "#pragma GCC diagnostic ignored \"-Woverlength-strings\"\n"
         "#if defined(__ELF__) && (defined(__linux__) || defined(__unix__))\n"
         "/* A hosted program: an allocated note, which the link puts in the first\n"
         "   page, next to the build-id, where a core dump keeps it. */\n"
         "typedef struct {\n"
         "  unsigned int namesz, descsz, type;\n"
         "  char name[8];\n"
         "  char desc[" +
         padded +
         "];\n"
         "} " +
         note +
         ";\n"
         "extern __attribute__((visibility(\"hidden\"))) const " +
         note + " " + name +
         ";\n"
         "__attribute__((used, aligned(4), section(\".note.vestrel\")))\n"
         "const " +
         note + " " + name + " = {8, " + length + ", 1, \"Vestrel\",\n" + literal +
         "};\n"
         "#else\n"
         "#if defined(__ELF__)\n"
         "/* Firmware: plain read-only data, in a section of its own a linker\n"
         "   script can place. */\n"
         "extern __attribute__((visibility(\"hidden\"))) const char " +
         name +
         "[];\n"
         "__attribute__((used, section(\".rodata.vestrel_mark\")))\n"
         "#else\n"
         "extern const char " +
         name +
         "[];\n"
         "__attribute__((used))\n"
         "#endif\n"
         "const char " +
         name + "[] =\n" + literal +
         "    ;\n"
         "#endif\n"
         "#pragma GCC diagnostic pop\n"
         "#ifdef __cplusplus\n"
         "}\n"
         "#endif\n";
}

std::optional<SourceState> parse_git_status(std::string_view text) {
  SourceState state;
  bool has_oid = false;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == text.size() ? end : end + 1);
    constexpr std::string_view kOid = "# branch.oid ";
    if (line.substr(0, kOid.size()) == kOid) {
      const std::string_view oid = line.substr(kOid.size());
      has_oid = true;
      if (oid != "(initial)") state.revision = std::string(oid);
    } else if (line.substr(0, 2) == "1 " || line.substr(0, 2) == "2 " || line.substr(0, 2) == "u ") {
      state.dirty = true;
    } else if (line.substr(0, 2) == "? ") {
      ++state.untracked;
    }
  }
  if (!has_oid) return std::nullopt;
  return state;
}

}  // namespace vestrel::link
