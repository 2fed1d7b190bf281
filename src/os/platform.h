// Everything Vestrel asks of the operating system. One implementation file
// per platform: platform_posix.cpp and platform_win32.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "file_system.h"
#include "vestrel/guid.h"
#include "vestrel/time_text.h"

namespace vestrel::platform {

// The arguments after the program name, byte for byte as the user gave them.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// Writes |text| to standard output as it is (no line-end translation).
// The console is best effort: the header file is what the exit status reports.
void write_console(std::string_view text);

// Writes |text| to standard error as it is: the one line that says why a
// run failed. Best effort, as the console is.
void write_error_console(std::string_view text);

// A freshly generated GUID record: from the system's random bytes, or the
// system's own generator. False, with |guid| all zero and the system's
// reason in |failure|, if the system has no randomness to give.
bool new_guid(GuidRecord& guid, std::string& failure);

// One reading of the clock: seconds since 1970-01-01 00:00:00 UTC.
std::int64_t clock_seconds();

// |seconds| in the local time zone ("TZ" honoured); false if the platform
// cannot convert it.
bool local_time(std::int64_t seconds, CalendarTime& out);

// The login name of the effective user running the tool, or "Unknown".
std::string login_name();

// The files of this system.
FileSystem& file_system();

}  // namespace vestrel::platform
