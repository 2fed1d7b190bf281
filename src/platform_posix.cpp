// The platform layer on Linux and other POSIX systems.

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#if __has_include(<sys/random.h>)
#include <sys/random.h>  // getentropy() on macOS; glibc has it in unistd.h too
#endif

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform.h"

namespace vestrel::platform {
namespace {

constexpr std::size_t kMaxUserNameBytes = 259;  // fits 260 bytes with the NUL
constexpr int kMaxSymlinkHops = 40;
constexpr std::size_t kMaxEntropyChunk = 256;  // getentropy()'s limit per call

bool write_fully(int fd, std::string_view data) {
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

bool read_fully(int fd, std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t got = ::read(fd, data, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

bool fill_random(std::uint8_t* data, std::size_t size) {
  bool ok = true;
  for (std::size_t at = 0; ok && at < size; at += kMaxEntropyChunk) {
    ok = ::getentropy(data + at, std::min(kMaxEntropyChunk, size - at)) == 0;
  }
  if (ok) return true;
  // Systems whose getentropy() has no source behind it.
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ok = read_fully(fd, data, size);
  ::close(fd);
  return ok;
}

// What each errno value means to the replacement rules; kOther for the rest.
struct ErrnoMeaning {
  int error;
  FileError kind;
};
constexpr ErrnoMeaning kErrnoMeanings[] = {
    {ENOENT, FileError::kNotFound},     {EEXIST, FileError::kExists},
    {EACCES, FileError::kAccessDenied}, {EPERM, FileError::kAccessDenied},
    {EROFS, FileError::kAccessDenied},  {ENAMETOOLONG, FileError::kNameTooLong},
    {ENOSPC, FileError::kNoSpace},      {EDQUOT, FileError::kNoSpace},
};

FileError error_kind(int error) {
  for (const ErrnoMeaning& meaning : kErrnoMeanings)
    if (meaning.error == error) return meaning.kind;
  return FileError::kOther;
}

FileError last_error() {
  return error_kind(errno);
}

FileError result_of(int status) {
  return status == 0 ? FileError::kNone : last_error();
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

class PosixFileSystem final : public FileSystem {
 public:
  FileError inspect(const std::string& path, FileInfo& info) override {
    struct stat st;
    info = FileInfo();
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? FileError::kNone : last_error();
    info.kind = S_ISREG(st.st_mode)   ? FileKind::kRegular
                : S_ISDIR(st.st_mode) ? FileKind::kDirectory
                                      : FileKind::kOther;
    // No write bit at all counts as read-only even for root, who could write it.
    info.read_only = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path.c_str(), W_OK) != 0;
    info.mode = static_cast<std::uint32_t>(st.st_mode & 0777);
    info.owner = static_cast<std::int64_t>(st.st_uid);
    info.group = static_cast<std::int64_t>(st.st_gid);
    return FileError::kNone;
  }

  FileError resolve_links(const std::string& path, std::string& resolved) override {
    std::string name = path;
    for (int hop = 0; hop < kMaxSymlinkHops; ++hop) {
      struct stat st;
      if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        resolved = std::move(name);
        return FileError::kNone;
      }
      std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
      const ssize_t length = ::readlink(name.c_str(), target.data(), target.size());
      if (length < 0) return last_error();
      if (static_cast<std::size_t>(length) >= target.size()) return FileError::kOther;  // changed meanwhile
      target.resize(static_cast<std::size_t>(length));
      // A relative link is read from the link's own directory.
      name = target.front() == '/' ? target : name.substr(0, directory_prefix_length(name)) + target;
    }
    return FileError::kOther;  // a loop
  }

  bool is_separator(char c) const override { return c == '/'; }

  std::size_t directory_prefix_length(std::string_view path) const override {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? 0 : slash + 1;
  }

  unsigned long process_id() override { return static_cast<unsigned long>(::getpid()); }

  FileError create_exclusive(const std::string& path, FileHandle& handle) override {
    handle = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    return handle >= 0 ? FileError::kNone : last_error();
  }

  FileError open_in_place(const std::string& path, FileKind /*kind*/, FileHandle& handle) override {
    // O_TRUNC empties a file and leaves a device or a pipe as it is.
    handle = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    return handle >= 0 ? FileError::kNone : last_error();
  }

  FileError write_all(FileHandle handle, std::string_view data) override {
    // A file-size limit should fail the write, not kill the process, whether
    // the file is a temporary one or the target written in place.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
    return write_fully(static_cast<int>(handle), data) ? FileError::kNone : last_error();
  }

  FileError keep_attributes(FileHandle handle, const FileInfo& old) override {
    const int fd = static_cast<int>(handle);
    // Owner and group first: changing them clears the set-id bits, which
    // the mode then restores. Only root may give a file away; a user may
    // still pass on a group of theirs. Where neither is allowed the new
    // file stays the user's own.
    if (old.owner >= 0 && ::fchown(fd, static_cast<uid_t>(old.owner), static_cast<gid_t>(old.group)) != 0)
      (void)::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(old.group));
    return result_of(::fchmod(fd, static_cast<mode_t>(old.mode)));
  }

  FileError close(FileHandle handle) override { return result_of(::close(static_cast<int>(handle))); }

  FileError rename(const std::string& from, const std::string& to) override {
    return result_of(::rename(from.c_str(), to.c_str()));
  }

  void remove(const std::string& path) override { ::unlink(path.c_str()); }

  void guard(const char* path) override {
    g_temporary_path = path;
    if (handlers_installed_) return;  // a later temporary name reuses them
    struct sigaction action = {};
    action.sa_handler = remove_temporary_and_die;
    sigemptyset(&action.sa_mask);
    for (const int s : kCleanupSignals) ::sigaction(s, &action, nullptr);
    handlers_installed_ = true;
  }

  void unguard() override { g_temporary_path = nullptr; }

 private:
  bool handlers_installed_ = false;
};

}  // namespace

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

void write_console(std::string_view text) {
  write_fully(STDOUT_FILENO, text);
}

bool new_guid(GuidRecord& guid) {
  std::uint8_t bytes[16] = {};
  if (!fill_random(bytes, sizeof bytes)) {
    guid = GuidRecord();
    return false;
  }
  guid = guid_from_random_bytes(bytes);
  return true;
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

FileSystem& file_system() {
  static PosixFileSystem files;
  return files;
}

}  // namespace vestrel::platform
