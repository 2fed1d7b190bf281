// The identity header: fourteen lines of C that carry one build's identity.
#pragma once

#include <string>
#include <string_view>

#include "identity.h"

namespace vestrel {

// The bytes of the header for the file at |path|, ready to be written: every
// line ends in CR LF, a line feed in the path included. The path goes into
// the opening comment and the values into the four macros; see the README
// for a sample.
std::string render_identity_header(std::string_view path, const IdentityValues& values);

}  // namespace vestrel
