// Make-style dependency files, as compilers write them with -MD/-MF.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vestrel::link {

// Every path a dependency file names, targets included, unescaped: "\ " is
// a space, "\#" a hash, "$$" a dollar; a backslash before a line end joins
// lines, and a backslash before anything else stays.
std::vector<std::string> parse_depfile(std::string_view text);

// |path| written as one word of a dependency file.
std::string escape_for_depfile(std::string_view path);

// |text| with |path| added to the prerequisites of its last rule.
std::string append_prerequisite(std::string_view text, std::string_view path);

}  // namespace vestrel::link
