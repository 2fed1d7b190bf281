// compile_commands.json as build systems write it: the one place Meson
// tells how it compiles each source.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vestrel::link {

struct CompileEntry {
  std::string directory;
  std::string file;
  std::string output;
  std::vector<std::string> arguments;  // "arguments", or "command" split
};

// Nothing when |json| is not an array of objects; members other than the
// four above are skipped, whatever their type.
std::optional<std::vector<CompileEntry>> parse_compile_database(std::string_view json);

// A command line split as a POSIX shell splits words: single quotes keep
// everything, double quotes keep all but \" \\ \$ \`, a backslash outside
// quotes takes the next character. Nothing for an unterminated quote.
std::optional<std::vector<std::string>> split_shell_words(std::string_view command);

}  // namespace vestrel::link
