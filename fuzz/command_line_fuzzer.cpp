// Fuzzes the splitter of a Windows command line. For any input it must not
// crash, and its answer must be stable: the arguments it gives, written back
// as a command line by quote_arguments() below and split again, are the same
// arguments. And any list of arguments (the input cut at NUL bytes) written
// as a command line splits back into that list.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "vestrel/command_line.h"

namespace {

// One argument written so that the splitter reads it back: a double quote is
// preceded by a backslash (other backslashes stand for themselves); an
// argument that is empty or holds a space or tab is put in quotes, ending the
// quoted stretch before any trailing backslashes so that none of them sits
// ahead of the closing quote.
std::string quote_argument(std::string_view arg) {
  std::string escaped;
  for (const char c : arg) {
    if (c == '"') escaped += '\\';
    escaped += c;
  }
  if (!arg.empty() && arg.find_first_of(" \t") == std::string_view::npos) return escaped;
  std::size_t body = escaped.size();
  while (body > 0 && escaped[body - 1] == '\\') --body;
  return '"' + escaped.substr(0, body) + '"' + escaped.substr(body);
}

std::string quote_arguments(const std::vector<std::string>& args) {
  std::string line = "vestrel.exe";
  for (const std::string& arg : args) line += ' ' + quote_argument(arg);
  return line;
}

void check_round_trip(const std::vector<std::string>& args, const char* what) {
  const std::string line = quote_arguments(args);
  if (vestrel::split_command_line(line) != args) {
    std::fprintf(stderr, "%s: %s\n", what, line.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_round_trip(vestrel::split_command_line(input), "split arguments written back split differently");

  std::vector<std::string> list;
  for (std::size_t start = 0; start <= input.size();) {
    const std::size_t nul = std::min(input.find('\0', start), input.size());
    list.emplace_back(input.substr(start, nul - start));
    start = nul + 1;
  }
  check_round_trip(list, "a list of arguments written as a command line split differently");
  return 0;
}
