// Splitting a Windows command line (the single string a Windows program is
// started with) into its arguments. Pure: no operating-system calls, so it
// builds and is tested on every platform.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vestrel {

// The arguments after the program name in |command_line|:
//  - arguments are separated by runs of spaces and tabs;
//  - double quotes group and are dropped; quoted and unquoted text that touch
//    form one argument (a"b c"d is `ab cd`);
//  - a backslash directly ahead of a double quote makes that quote part of the
//    argument, inside or outside a quoted stretch, without opening or closing
//    quoting; the backslash is dropped;
//  - every other backslash stays as it is, so C:\dir\file.h and \\server\share
//    pass unchanged, and a\\"b gives a\"b.
// As with the Microsoft C runtime: the program name runs to the first space or
// tab outside quotes, with no escapes, and is skipped; "" alone is an empty
// argument; "" inside a quoted stretch is a literal double quote and the
// stretch goes on. Wildcards are never expanded.
std::vector<std::string> split_command_line(std::string_view command_line);

}  // namespace vestrel
