// The platform layer on Linux and other POSIX systems.

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "platform.h"

namespace vestrel::platform {
namespace {

constexpr std::size_t kMaxUserNameBytes = 259;  // fits 260 bytes with the NUL
constexpr int kMaxSymlinkHops = 40;

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool read_all(int fd, std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t got = ::read(fd, data, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

void fill_random(std::uint8_t* data, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t got = ::getrandom(data + filled, size - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled == size) return;
  // Kernels without getrandom(2).
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    read_all(fd, data + filled, size - filled);
    ::close(fd);
  }
}

std::string parent_directory(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Follows |path| through symbolic links to the name of the file they lead
// to, which need not exist (a dangling link names the file to create).
bool resolve_symlinks(std::string path, std::string& resolved) {
  for (int hop = 0; hop < kMaxSymlinkHops; ++hop) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      resolved = std::move(path);
      return true;
    }
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<std::size_t>(length) >= target.size()) return false;
    target.resize(static_cast<std::size_t>(length));
    path = target.front() == '/' ? target : parent_directory(path) + "/" + target;
  }
  errno = ELOOP;
  return false;
}

bool is_write_protected(const std::string& path, const struct stat& st) {
  // No write bit at all counts as read-only even for root, who could write it.
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path.c_str(), W_OK) != 0;
}

// While a temporary file exists, an interrupting signal removes it before
// the process dies of that signal.
const char* volatile g_temporary_path = nullptr;
constexpr int kCleanupSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

extern "C" void remove_temporary_and_die(int signal_number) {
  if (const char* path = g_temporary_path) ::unlink(path);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

void guard_temporary(const char* path) {
  g_temporary_path = path;
  struct sigaction action = {};
  action.sa_handler = remove_temporary_and_die;
  sigemptyset(&action.sa_mask);
  for (const int s : kCleanupSignals) ::sigaction(s, &action, nullptr);
  // A file-size limit should fail the write, not kill the process.
  action.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &action, nullptr);
}

// Writes to the target itself, where nothing can be renamed over it.
std::intptr_t open_in_place(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
}

void unguard_temporary() {
  g_temporary_path = nullptr;
}

}  // namespace

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

void write_console(std::string_view text) {
  write_all(STDOUT_FILENO, text);
}

GUID new_guid() {
  std::uint8_t bytes[16] = {};
  fill_random(bytes, sizeof bytes);
  return guid_from_random_bytes(bytes);
}

std::int64_t clock_seconds() {
  return static_cast<std::int64_t>(::time(nullptr));
}

bool local_time(std::int64_t seconds, CalendarTime& out) {
  const time_t t = static_cast<time_t>(seconds);
  if (static_cast<std::int64_t>(t) != seconds) return false;
  ::tzset();
  struct tm tm;
  if (::localtime_r(&t, &tm) == nullptr) return false;
  out = calendar_time_from_tm(tm);
  return true;
}

std::string login_name() {
  const uid_t uid = ::geteuid();
  struct passwd entry;
  struct passwd* found = nullptr;
  char stack_buffer[2048];
  std::unique_ptr<char[]> heap_buffer;
  char* buffer = stack_buffer;
  std::size_t size = sizeof stack_buffer;
  int error;
  while ((error = ::getpwuid_r(uid, &entry, buffer, size, &found)) == ERANGE && size < (1u << 20)) {
    size *= 4;
    heap_buffer.reset(new char[size]);
    buffer = heap_buffer.get();
  }
  if (error != 0 || found == nullptr || std::strlen(found->pw_name) > kMaxUserNameBytes) return "Unknown";
  return found->pw_name;
}

ReplacementFile::~ReplacementFile() {
  discard();
}

void ReplacementFile::discard() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    unguard_temporary();
    temporary_.clear();
  }
}

bool ReplacementFile::open(const std::string& path) {
  if (path.empty()) return false;

  struct stat st;
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return false;
  if (exists && S_ISDIR(st.st_mode)) return false;
  if (exists && !S_ISREG(st.st_mode)) {
    // A device or a pipe (/dev/stdout too): nothing to rename over.
    handle_ = open_in_place(path);
    return handle_ >= 0;
  }
  // The new file goes where the symbolic links, if any, lead.
  if (!resolve_symlinks(path, target_)) return false;
  if (exists && is_write_protected(target_, st)) return false;
  if (target_.back() == '/') return false;  // names a directory that does not exist
  mode_ = exists ? static_cast<int>(st.st_mode & 0777) : -1;

  const std::string stem = parent_directory(target_) + "/.vestrel-" + std::to_string(::getpid()) + "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary_ = stem + std::to_string(attempt) + ".tmp";
    guard_temporary(temporary_.c_str());
    handle_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (handle_ >= 0) return true;
    const int error = errno;
    unguard_temporary();
    temporary_.clear();
    if (error == EEXIST) continue;
    if (exists && (error == EACCES || error == EPERM || error == EROFS)) {
      // The directory takes no new file, but the file itself may be written.
      handle_ = open_in_place(target_);
      return handle_ >= 0;
    }
    if (error == ENAMETOOLONG) {
      // The target's path fits the system's limit but the temporary file's
      // longer one does not.
      handle_ = open_in_place(target_);
      return handle_ >= 0;
    }
    return false;
  }
  return false;
}

bool ReplacementFile::commit(std::string_view contents) {
  const int fd = static_cast<int>(handle_);
  bool ok = write_all(fd, contents);
  if (ok && !temporary_.empty() && mode_ >= 0) ok = ::fchmod(fd, static_cast<mode_t>(mode_)) == 0;
  handle_ = -1;
  ok = (::close(fd) == 0) && ok;
  if (ok && !temporary_.empty()) ok = ::rename(temporary_.c_str(), target_.c_str()) == 0;
  if (!ok) {
    discard();
    return false;
  }
  unguard_temporary();
  temporary_.clear();
  return true;
}

}  // namespace vestrel::platform
