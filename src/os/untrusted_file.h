// Reading a file nobody vouches for (given on the command line, written by
// another machine, left in a shared directory): regular files only, opened
// without waiting on a FIFO or device, read with pread up to a limit the
// caller knows, so that a file cut short while read gives fewer bytes
// rather than a fault, and a file that grows gives no more than allowed.
#pragma once

#include <cstdint>
#include <string>

#include "os/result.h"

namespace vestrel::os {

struct ReadPolicy {
  std::uint64_t limit = UINT64_MAX;  // refuse a file with more bytes
  bool follow_links = true;          // false: refuse a symbolic link as the last name
};

// The bytes of |path|. A FIFO, device or socket is refused (kNotRegular,
// "<path>: not a regular file"; a directory: "Is a directory"), as is a
// file larger than the limit (kTooLarge).
Result<std::string> read_untrusted(const std::string& path, const ReadPolicy& policy = {});

// Everything left to read on standard input, which the user handed over on
// purpose (a pipe, say); more than |limit| bytes is refused (kTooLarge), so
// an endless stream ends the run instead of exhausting memory.
Result<std::string> read_standard_input(std::uint64_t limit);

}  // namespace vestrel::os
