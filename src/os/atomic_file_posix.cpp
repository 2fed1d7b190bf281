/*
 * Writes files through plain descriptors and reports each failure as a Status. Replacing and
 * exclusive creation share one pattern: open with O_EXCL, send the contents through write_all(),
 * close, and unlink on failure; replacing then renames the temporary over the target. Appending
 * makes a single write instead and truncates a partial one away. write_all() knows no file name,
 * so its callers rebuild the error with their path and keep its code.
 */
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "os/atomic_file.h"

namespace vestrel::os {

Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error("write", errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

namespace {

// Sixteen hex digits from the system's randomness; the time and the process
// as a last resort, since the exclusive create keeps a guessed name safe.
std::string random_suffix(void*) {
  unsigned char bytes[8] = {};
  // GRND_NONBLOCK makes the call fail rather than wait while the system's randomness is not ready
  // yet.
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    struct timespec now = {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // The product wraps modulo 2^64, spreading the nanoseconds over the high bits; the process id
    // then tells apart two processes that read the same time.
    const unsigned long long mixed = static_cast<unsigned long long>(now.tv_nsec) * 0x9E3779B97F4A7C15ull ^
                                     static_cast<unsigned long long>(::getpid());
    for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(mixed >> (8 * i));
  }
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

constexpr int kNameAttempts = 100;

}  // namespace

std::string temporary_name(const std::string& path) {
  return path + ".tmp-" + random_suffix(nullptr);
}

namespace detail {

Status replace_file(const std::string& path, std::string_view contents, std::string (*next_name)(void*),
                    void* context) {
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
    temporary = path + ".tmp-" + next_name(context);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    // Only a taken name goes round again; after kNameAttempts of them fd is still -1 and EEXIST is
    // reported.
    if (fd < 0 && errno != EEXIST) return system_error(temporary, errno);
  }
  if (fd < 0) return system_error(temporary, EEXIST);
  Status written = write_all(fd, contents);
  if (!written) written = system_error(temporary, written.error().code);
  if (::close(fd) != 0 && written) written = system_error(temporary, errno);
  // Reached with a good status only after both write and close succeeded, so an earlier failure
  // leaves the old file in place.
  if (written && ::rename(temporary.c_str(), path.c_str()) != 0) written = system_error(path, errno);
  if (!written) ::unlink(temporary.c_str());
  return written;
}

}  // namespace detail

Status replace_file(const std::string& path, std::string_view contents) {
  return detail::replace_file(path, contents, random_suffix, nullptr);
}

Status append_whole(const std::string& path, std::string_view data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return system_error(path, errno);
  ssize_t n;
  // EINTR means that no byte was written, so repeating the call cannot append the data twice.
  do {
    n = ::write(fd, data.data(), data.size());
  } while (n < 0 && errno == EINTR);
  Status result;
  if (n < 0) {
    result = system_error(path, errno);
  } else if (static_cast<std::size_t>(n) != data.size()) {
    // A second write could land after another writer's line; the part
    // written is taken back instead, so no later line is glued onto it.
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    // If 30 of 50 bytes went onto a 100-byte file, the offset is 130 and the cut is at 100. A
    // failed lseek() gives -1, which is below n, so nothing is cut.
    const bool restored = end >= n && ::ftruncate(fd, end - n) == 0;
    result = Error{ErrorKind::kShortWrite, ENOSPC, path,
                   "only " + std::to_string(n) + " of " + std::to_string(data.size()) + " bytes written" +
                       (restored ? "; the file is as it was" : "; a torn line is left")};
  }
  if (::close(fd) != 0 && result) result = system_error(path, errno);
  return result;
}

Status create_exclusive(const std::string& path, std::string_view contents) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    // Saved first, since building the Error's strings may change errno.
    const int error = errno;
    if (error == EEXIST) return Error{ErrorKind::kExists, error, path, error_text(error)};
    return system_error(path, error);
  }
  Status written = write_all(fd, contents);
  if (!written) written = system_error(path, written.error().code);
  if (::close(fd) != 0 && written) written = system_error(path, errno);
  if (!written) ::unlink(path.c_str());
  return written;
}

Status make_directories(const std::string& path) {
  std::size_t start = 0;
  // "/a//b" tries "/a", "/a/" and "/a//b"; the empty part before the first slash is skipped.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    const std::string partial = path.substr(0, slash);
    start = slash + 1;
    if (partial.empty()) continue;
    if (::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) return system_error(partial, errno);
  }
  // mkdir() also gives EEXIST for a plain file, so the end result is checked here; an empty path,
  // for which nothing was made, fails here too.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return system_error(path, errno);
  if (!S_ISDIR(st.st_mode)) return system_error(path, ENOTDIR);
  return {};
}

}  // namespace vestrel::os
