// Reading a file nobody vouches for (given on the command line, written by
// another machine, left in a shared directory): regular files only, opened
// without waiting on a FIFO or device, read with pread up to a limit the
// caller knows, so that a file cut short while read gives fewer bytes
// rather than a fault, and a file that grows gives no more than allowed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "os/result.h"

namespace vestrel::os {

struct ReadPolicy {
  std::uint64_t limit = UINT64_MAX;  // refuse a file with more bytes
  bool follow_links = true;          // false: refuse a symbolic link as the last name
};

// A file nobody vouches for, open for reading at offsets: what
// read_untrusted() reads whole, for a caller that reads a large file a
// block at a time instead of holding it.
class UntrustedFile {
 public:
  // Opens |path| as read_untrusted() does, with the same refusals (the
  // limit is held against the size the file has now).
  static Result<UntrustedFile> open(const std::string& path, const ReadPolicy& policy = {});
  ~UntrustedFile();
  UntrustedFile(UntrustedFile&& other) noexcept;
  UntrustedFile& operator=(UntrustedFile&& other) noexcept;
  UntrustedFile(const UntrustedFile&) = delete;
  UntrustedFile& operator=(const UntrustedFile&) = delete;

  // Up to |size| bytes at |offset| into |into|: as many as asked but at
  // the end (0 past it), so that a file cut short while read gives fewer.
  Result<std::size_t> read_at(std::uint64_t offset, char* into, std::size_t size);
  // The size when it was opened.
  std::uint64_t size() const { return size_; }
  const std::string& path() const { return path_; }

 private:
  UntrustedFile(int fd, std::string path, std::uint64_t size)
      : fd_(fd), path_(std::move(path)), size_(size) {}
  int fd_;
  std::string path_;
  std::uint64_t size_;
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
