/*
 * Turns a recorded compile into NUL-terminated words and back, and builds the placeholder header's
 * text. Rendering and parsing share one fixed order, format, directory, placeholder, object, then
 * arguments, so both must change together. Parsing returns nothing rather than a partly filled
 * record.
 */
#include "link/record.h"

#include "vestrel/c_text.h"

namespace vestrel::link {

namespace {

constexpr std::string_view kFormat = "vestrel-link record 1";
// Spelled as an octal escape for the generated header: the compiler that reads it makes the 0x7f
// byte, so the compiled string must equal kPlaceholderMark.
constexpr std::string_view kPlaceholderMarkEscaped = "\\177VESTREL-PLACEHOLDER-1";

// The NUL follows the last word too, which lets parse_record tell a cut-off text from a whole one
// and keep empty words.
void put(std::string& out, std::string_view word) {
  out += word;
  out += '\0';
}

}  // namespace

std::string render_record(const Record& record) {
  std::string out;
  put(out, kFormat);
  put(out, record.directory);
  put(out, record.placeholder);
  put(out, record.object);
  for (const std::string& arg : record.args) put(out, arg);
  return out;
}

std::optional<Record> parse_record(std::string_view text) {
  std::vector<std::string> words;
  while (!text.empty()) {
    const std::size_t end = text.find('\0');
    if (end == std::string_view::npos) return std::nullopt;  // torn
    words.emplace_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  // Four fixed words plus at least one argument, the compiler.
  if (words.size() < 5 || words[0] != kFormat) return std::nullopt;
  Record record;
  record.directory = words[1];
  record.placeholder = words[2];
  record.object = words[3];
  record.args.assign(words.begin() + 4, words.end());
  return record;
}

std::string placeholder_header(std::string_view name) {
  std::string text = "/* Placeholder for ";
  text += escape_c_comment(name);
  text +=
      ": the link compiles against a fresh one. */\n"
      "#ifndef VESTREL_H\n"
      "#define VESTREL_H\n"
      "#define CODE_GUID {0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00}\n"
      "#define COMPILE_TIME_DATE_STR \"Thu Jan 01 00:00:00 1970\"\n"
      "#define COMPILE_TIME_DATE_INT 0x00000000\n"
      "#define USER_NAME \"Unknown\"\n"
      "/* In every object compiled against this file: a link that finds it in\n"
      "   any object but the identity source's fails. */\n"
      "static const char vestrel_placeholder_included[] __attribute__((used, unused)) =\n"
      "    \"" +
      std::string(kPlaceholderMarkEscaped) +
      "\";\n"
      "#endif\n";
  return text;
}

}  // namespace vestrel::link
