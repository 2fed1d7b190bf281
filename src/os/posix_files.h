// The file primitives that the POSIX layers of vestrel-link and vestrel-id
// share. Each returns false with errno set when it fails.
#pragma once

#include <string>
#include <string_view>

namespace vestrel::posix {

// Writes every byte, resuming after a signal or a short write.
bool write_all(int fd, std::string_view data);

// Appends everything left to read from |fd| to |contents|.
bool read_fd(int fd, std::string& contents);

// Reads the whole file into |contents|.
bool read_file(const std::string& path, std::string& contents);

// Replaces |path| through a temporary file beside it and a rename: a reader
// sees the old contents or the new, never a part. The temporary is removed
// on every failure.
bool replace_file(const std::string& path, std::string_view contents);

// Appends |line| to |path| (created if missing) with one write on an
// O_APPEND descriptor, so that lines appended at once by several processes
// never interleave. A short write fails (EIO) rather than complete the line
// with a second write that another writer's line may precede.
bool append_whole(const std::string& path, std::string_view line);

// Makes |path| and every directory above it that is missing; fails unless
// |path| ends up a directory.
bool make_directories(const std::string& path);

}  // namespace vestrel::posix
