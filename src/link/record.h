// The recorded compile of an identity source: written when the build system
// compiles it (against the placeholder), read inside the link to compile it
// again against the fresh header.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vestrel::link {

struct Record {
  std::string directory;          // where the compile ran
  std::string placeholder;        // the placeholder's include option, as given
  std::string object;             // the object the build system links
  std::vector<std::string> args;  // the compiler and its arguments, outputs left out
};

// A text of NUL-separated words, so that any argument survives; the first
// word names the format.
std::string render_record(const Record& record);
std::optional<Record> parse_record(std::string_view text);

// The placeholder header: the macros of a real one, with values that tell
// nothing. Only the build system's own compile of the identity source sees
// it; every link compiles that source again against a fresh header.
std::string placeholder_header(std::string_view name);

// The bytes that the placeholder puts into every object compiled against it.
constexpr std::string_view kPlaceholderMark = "\x7fVESTREL-PLACEHOLDER-1";

}  // namespace vestrel::link
