// Response files as GCC, Clang and GNU ld read them: arguments separated by
// white space, single and double quotes group, and a backslash takes the
// next character as it is (outside single quotes too).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vestrel::link {

std::vector<std::string> parse_response_file(std::string_view text);

// One argument per line, written so that parse_response_file() gives it
// back unchanged: white space, quotes and backslashes are escaped.
std::string render_response_file(const std::vector<std::string>& args);

}  // namespace vestrel::link
