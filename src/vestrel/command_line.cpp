/*
 * One index makes a single pass over the line: it moves past the program name, then each outer
 * round skips blanks and builds one argument.
 */
#include "command_line.h"

namespace vestrel {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// The end of the program name that starts |line|.
std::size_t skip_program_name(std::string_view line) {
  bool quoted = false;
  std::size_t i = 0;
  for (; i < line.size(); ++i) {
    if (line[i] == '"') {
      quoted = !quoted;
    } else if (!quoted && is_blank(line[i])) {
      break;
    }
  }
  return i;
}

}  // namespace

std::vector<std::string> split_command_line(std::string_view line) {
  std::vector<std::string> args;
  std::size_t i = skip_program_name(line);
  while (true) {
    while (i < line.size() && is_blank(line[i])) ++i;
    // Tested after the blanks are skipped, so trailing ones add no empty argument.
    if (i == line.size()) break;

    std::string arg;
    bool quoted = false;
    for (; i < line.size(); ++i) {
      const char c = line[i];
      const bool quote_follows = i + 1 < line.size() && line[i + 1] == '"';
      if (!quoted && is_blank(c)) break;
      if (c == '\\' && quote_follows) {
        arg += '"';
        ++i;
      } else if (c == '"' && quoted && quote_follows) {
        // In "a""b" the second quote adds a literal one, the third is skipped and the fourth
        // closes, giving a"b.
        arg += '"';
        ++i;
      } else if (c == '"') {
        quoted = !quoted;
      } else {
        arg += c;
      }
    }
    // A quote left open takes the rest of the line, blanks included.
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace vestrel
