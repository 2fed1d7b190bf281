// Everything Vestrel asks of the operating system. One implementation file
// per platform: platform_posix.cpp and platform_win32.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "identity.h"
#include "time_text.h"

namespace vestrel::platform {

// The arguments after the program name, byte for byte as the user gave them.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// Writes |text| to standard output as it is (no line-end translation).
// The console is best effort: the header file is what the exit status reports.
void write_console(std::string_view text);

// A freshly generated GUID. Never uninitialised memory, even when the
// generator fails.
GUID new_guid();

// One reading of the clock: seconds since 1970-01-01 00:00:00 UTC.
std::int64_t clock_seconds();

// |seconds| in the local time zone ("TZ" honoured); false if the platform
// cannot convert it.
bool local_time(std::int64_t seconds, CalendarTime& out);

// The login name of the user running the tool, or "Unknown".
std::string login_name();

// Replaces a file the safe way: open() checks the target and creates a
// temporary file beside it, commit() writes the temporary file in full and
// renames it over the target. Until commit() succeeds the target keeps its
// old content, and the destructor removes the temporary file. A target that
// is not a regular file (a device, a pipe), or whose directory does not allow
// a new file, is written in place instead.
class ReplacementFile {
 public:
  ReplacementFile() = default;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile();

  // False if the target cannot be written: a missing directory, a directory,
  // an empty path, a read-only file, no rights.
  bool open(const std::string& path);

  // False if any write, the close or the rename fails; the target is then
  // left as it was (unless it is written in place).
  bool commit(std::string_view contents);

 private:
  void discard();

  std::string target_;     // the file to replace, symbolic links followed
  std::string temporary_;  // empty when writing in place or when done
  std::intptr_t handle_ = -1;
  int mode_ = -1;  // permission bits to give the new file, or -1 to keep its own
};

}  // namespace vestrel::platform
