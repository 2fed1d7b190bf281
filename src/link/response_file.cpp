/*
 * Splits response-file text into arguments and writes arguments back under the same quoting rules,
 * so parsing rendered text restores each argument, even an empty one or one holding newlines.
 */
#include "link/response_file.h"

namespace vestrel::link {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::vector<std::string> parse_response_file(std::string_view text) {
  std::vector<std::string> args;
  std::string current;
  // Tells an empty quoted argument from no argument: "" sets it while current stays empty.
  bool started = false;
  char quote = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Tested before quotes, so a backslash escapes inside single quotes too; as the text's last
    // character it stays literal.
    if (c == '\\' && i + 1 < text.size()) {
      current += text[++i];
      started = true;
    } else if (quote != 0) {
      if (c == quote)
        quote = 0;
      else
        current += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      started = true;
    } else if (is_space(c)) {
      if (started) args.push_back(std::move(current));
      current.clear();
      started = false;
    } else {
      current += c;
      started = true;
    }
  }
  if (started) args.push_back(std::move(current));
  return args;
}

std::string render_response_file(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) {
    if (arg.empty()) text += "\"\"";
    for (const char c : arg) {
      if (is_space(c) || c == '\'' || c == '"' || c == '\\') text += '\\';
      text += c;
    }
    text += '\n';
  }
  return text;
}

}  // namespace vestrel::link
