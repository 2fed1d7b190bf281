// Writing files so that a reader sees the old contents or the new, never a
// part, and a failure leaves nothing behind.
#pragma once

#include <string>
#include <string_view>

#include "os/result.h"

namespace vestrel::os {

// Writes every byte, resuming after a signal or a short write.
Status write_all(int fd, std::string_view data);

// Replaces |path| through a temporary beside it (a random name, created
// exclusively without following links, another name tried when taken) and
// a rename. The temporary is removed on every failure.
Status replace_file(const std::string& path, std::string_view contents);

// Appends |data| to |path| (made if missing) with one write on an O_APPEND
// descriptor, so that lines appended by several processes at once never
// interleave. Whole or absent: after a short or failed write the file is
// cut back to its length before, and the error names the file.
Status append_whole(const std::string& path, std::string_view data);

// Makes |path| holding |contents| only if the name is free (kExists when it
// is taken); removed again if its write fails.
Status create_exclusive(const std::string& path, std::string_view contents);

// Makes |path| and every directory above it that is missing; fails unless
// |path| ends up a directory.
Status make_directories(const std::string& path);

// A name beside |path| for a temporary: "<path>.tmp-" and random hex. Make
// it exclusively and try another when it is taken.
std::string temporary_name(const std::string& path);

namespace detail {
// replace_file() with the temporary names given by |next_name| (tests).
Status replace_file(const std::string& path, std::string_view contents, std::string (*next_name)(void*),
                    void* context);
}  // namespace detail

}  // namespace vestrel::os
