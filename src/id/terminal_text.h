// Values from marks and records shown on a terminal. They come from files
// and ledgers anyone may have written: nothing in them may move the cursor,
// change colours, reorder the line or forge a field. Pure.
#pragma once

#include <string>
#include <string_view>

namespace vestrel::id {

// |value| with every byte that could act on a terminal escaped: backslash
// as \\, newline and tab as \n and \t, other C0 controls and DEL as \u00XX,
// C1 controls as \u0080..\u009f, the bidirectional controls (U+061C,
// U+200E, U+200F, U+202A..U+202E, U+2066..U+2069) as \uXXXX, and a byte
// that is not part of well-formed UTF-8 as \xNN. Everything else as it is.
std::string terminal_safe(std::string_view value);
// The same, added to the end of |out|.
void append_terminal_safe(std::string& out, std::string_view value);

// A value on the one-line summary: "-" when empty; terminal_safe(); and in
// double quotes, with \" inside, when it holds a space or a quote, so that
// no value can pass for the next field.
std::string summary_value(std::string_view value);

}  // namespace vestrel::id
