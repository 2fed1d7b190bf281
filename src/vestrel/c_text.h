// Turning arbitrary bytes into text that is safe inside a C header, and the
// CR LF line ends that everything the tool writes carries.
#pragma once

#include <string>
#include <string_view>

namespace vestrel {

// The body of a C string literal whose value is |bytes| exactly. Backslash,
// double quote and control bytes are escaped, as is a '?' that follows a '?'
// (so no trigraph can form); everything else, bytes from 0x80 up included,
// is copied as it is.
std::string escape_c_string(std::string_view bytes);

// |text| made safe for the inside of a /* */ comment: a backslash goes between
// '*' and '/' wherever they touch, also when only a line splice (backslash,
// line end) separates them, so the text can neither close the comment nor open
// a nested one; and between "??" and '/', so no trigraph makes a backslash.
// Other text is copied as it is.
std::string escape_c_comment(std::string_view text);

// |text| with every line feed turned into CR LF; nothing else changes.
std::string to_crlf(std::string_view text);

}  // namespace vestrel
