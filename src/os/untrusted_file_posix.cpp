#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "os/untrusted_file.h"

namespace vestrel::os {

namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

Error too_large(const std::string& path, std::uint64_t limit) {
  return Error{ErrorKind::kTooLarge, EFBIG, path, "larger than " + std::to_string(limit) + " bytes"};
}

}  // namespace

Result<UntrustedFile> UntrustedFile::open(const std::string& path, const ReadPolicy& policy) {
  // Non-blocking, so that a FIFO with no writer answers at once; it and any
  // device is then refused by what the handle is, not what the name was.
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (policy.follow_links ? 0 : O_NOFOLLOW);
  Descriptor fd(::open(path.c_str(), flags));
  if (fd.get() < 0) return system_error(path, errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return system_error(path, errno);
  if (S_ISDIR(st.st_mode)) return Error{ErrorKind::kNotRegular, EISDIR, path, error_text(EISDIR)};
  if (!S_ISREG(st.st_mode)) return Error{ErrorKind::kNotRegular, 0, path, "not a regular file"};
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  if (size > policy.limit) return too_large(path, policy.limit);
  const int status_flags = ::fcntl(fd.get(), F_GETFL);
  if (status_flags < 0 || ::fcntl(fd.get(), F_SETFL, status_flags & ~O_NONBLOCK) != 0)
    return system_error(path, errno);
  return UntrustedFile(fd.release(), path, size);
}

UntrustedFile::~UntrustedFile() {
  if (fd_ >= 0) ::close(fd_);
}

UntrustedFile::UntrustedFile(UntrustedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), size_(other.size_) {}

UntrustedFile& UntrustedFile::operator=(UntrustedFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    size_ = other.size_;
  }
  return *this;
}

Result<std::size_t> UntrustedFile::read_at(std::uint64_t offset, char* into, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd_, into + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error(path_, errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

Result<std::string> read_untrusted(const std::string& path, const ReadPolicy& policy) {
  Result<UntrustedFile> file = UntrustedFile::open(path, policy);
  if (!file) return file.error();

  // Read at explicit offsets into memory: a file cut short meanwhile ends
  // the read early, one that grows is read only up to the limit.
  std::string data(static_cast<std::size_t>(file->size()), '\0');
  std::size_t got = 0;
  char probe[1 << 16];
  for (;;) {
    // At the size fstat gave, a small read asks whether the file grew, so
    // that the common case allocates and copies nothing twice.
    const bool full = got == data.size();
    char* into = full ? probe : data.data() + got;
    const std::size_t room = full ? sizeof probe : data.size() - got;
    Result<std::size_t> n = file->read_at(got, into, room);
    if (!n) return n.error();
    if (*n == 0) break;
    if (full) data.append(probe, *n);
    got += *n;
    if (got > policy.limit) return too_large(path, policy.limit);
    if (!full && *n < room) break;  // the file ends before the size fstat gave
  }
  data.resize(got);
  return data;
}

Result<std::string> read_standard_input(std::uint64_t limit) {
  std::string contents;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got == 0) return contents;
    if (got < 0) {
      if (errno == EINTR) continue;
      return system_error("standard input", errno);
    }
    if (contents.size() + static_cast<std::size_t>(got) > limit) return too_large("standard input", limit);
    contents.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace vestrel::os
