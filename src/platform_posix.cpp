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
constexpr std::size_t kLinkBytesFirstTried = 255;
constexpr std::size_t kMaxLinkBytes = 1u << 16;  // far past any path the system takes
constexpr std::size_t kMaxEntropyChunk = 256;    // getentropy()'s limit per call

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

bool fill_random(std::uint8_t* data, std::size_t size, std::string& failure) {
  bool ok = true;
  for (std::size_t at = 0; ok && at < size; at += kMaxEntropyChunk) {
    ok = ::getentropy(data + at, std::min(kMaxEntropyChunk, size - at)) == 0;
  }
  if (ok) return true;
  failure = std::string("getentropy: ") + std::strerror(errno);
  // Systems whose getentropy() has no source behind it.
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    errno = EIO;  // what a short read reports
    ok = read_fully(fd, data, size);
    const int read_error = errno;
    ::close(fd);
    if (ok) return true;
    errno = read_error;
  }
  failure += std::string("; /dev/urandom: ") + std::strerror(errno);
  return false;
}

// What each errno value means to the replacement rules; kOther for the rest.
struct ErrnoMeaning {
  int error;
  FileError kind;
};
constexpr ErrnoMeaning kErrnoMeanings[] = {
    {ENOENT, FileError::kNotFound},     {EEXIST, FileError::kExists},
    {EACCES, FileError::kAccessDenied}, {EPERM, FileError::kNotPermitted},
    {EROFS, FileError::kAccessDenied},  {ENAMETOOLONG, FileError::kNameTooLong},
    {ENOSPC, FileError::kNoSpace},      {EDQUOT, FileError::kNoSpace},
};

FileError error_kind(int error) {
  for (const ErrnoMeaning& meaning : kErrnoMeanings)
    if (meaning.error == error) return meaning.kind;
  return FileError::kOther;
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

// The path |directory| + "/" + |name|, where |directory| may be empty (the
// current directory) or "/".
std::string joined(const std::string& directory, std::string_view name) {
  std::string path = directory;
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

class PosixFileSystem final : public FileSystem {
 public:
  FileError inspect(const std::string& path, FileInfo& info) override {
    struct stat st;
    info = FileInfo();
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? FileError::kNone : failed();
    info.kind = S_ISREG(st.st_mode)   ? FileKind::kRegular
                : S_ISDIR(st.st_mode) ? FileKind::kDirectory
                                      : FileKind::kOther;
    // No write bit at all counts as read-only even for root, who could write
    // it. Otherwise the effective user is asked about, as every other step
    // acts as that user.
    info.read_only = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
                     ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0;
    info.mode = static_cast<std::uint32_t>(st.st_mode & 0777);
    info.owner = static_cast<std::int64_t>(st.st_uid);
    info.group = static_cast<std::int64_t>(st.st_gid);
    return FileError::kNone;
  }

  FileError resolve_links(const std::string& path, std::string& resolved,
                          std::vector<LinkHop>& hops) override {
    // One name at a time, as the system walks a path, so that every link on
    // the way is seen: those that name directories too.
    std::string done = path.front() == '/' ? "/" : "";  // walked so far; holds no link
    std::vector<std::string> names;                     // still to walk, the next one last
    push_names(path, names);
    int links = 0;
    while (!names.empty()) {
      const std::string name = std::move(names.back());
      names.pop_back();
      if (name.empty() || name == ".") continue;
      std::string next = joined(done, name);
      struct stat st;
      if (::lstat(next.c_str(), &st) != 0) {
        if (errno != ENOENT || !names.empty()) return failed();
        done = std::move(next);  // the file to create
        break;
      }
      if (!S_ISLNK(st.st_mode)) {
        done = std::move(next);
        continue;
      }
      if (++links > kMaxSymlinkHops) {
        saved_errno_ = ELOOP;
        return FileError::kOther;
      }
      LinkHop hop;
      hop.link = next;
      hop.owner = static_cast<std::int64_t>(st.st_uid);
      struct stat directory;
      if (::stat(done.empty() ? "." : done.c_str(), &directory) != 0) return failed();
      hop.directory_owner = static_cast<std::int64_t>(directory.st_uid);
      hop.directory_shared = (directory.st_mode & S_ISVTX) != 0 && (directory.st_mode & S_IWOTH) != 0;
      hops.push_back(std::move(hop));
      std::string target;
      if (const FileError error = read_link(next, st, target); error != FileError::kNone) return error;
      if (target.front() == '/') done.assign(1, '/');
      push_names(target, names);
    }
    resolved = std::move(done);
    return FileError::kNone;
  }

  std::int64_t user() override { return static_cast<std::int64_t>(::geteuid()); }

  bool is_separator(char c) const override { return c == '/'; }

  std::size_t directory_prefix_length(std::string_view path) const override {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? 0 : slash + 1;
  }

  unsigned long process_id() override { return static_cast<unsigned long>(::getpid()); }

  FileError create_exclusive(const std::string& path, FileHandle& handle) override {
    handle = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    return handle >= 0 ? FileError::kNone : failed();
  }

  FileError open_in_place(const std::string& path, FileKind /*kind*/, FileHandle& handle) override {
    // Neither created nor emptied: the file changes only as it is written.
    handle = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    return handle >= 0 ? FileError::kNone : failed();
  }

  FileError read_start(const std::string& path, std::size_t limit, std::string& contents) override {
    // Non-blocking, should a pipe have taken the file's place meanwhile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return failed();
    struct stat st;
    FileError error = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? FileError::kNone : FileError::kOther;
    contents.assign(limit, '\0');
    std::size_t got = 0;
    while (error == FileError::kNone && got < limit) {
      const ssize_t n = ::read(fd, contents.data() + got, limit - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error = failed();
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    contents.resize(got);
    ::close(fd);
    return error;
  }

  FileError write_all(FileHandle handle, std::string_view data) override {
    // A file-size limit should fail the write, not kill the process, whether
    // the file is a temporary one or the target written in place.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
    return write_fully(static_cast<int>(handle), data) ? FileError::kNone : failed();
  }

  FileError truncate(FileHandle handle, std::uint64_t length) override {
    return result_of(::ftruncate(static_cast<int>(handle), static_cast<off_t>(length)));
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

  std::string error_text() override { return std::strerror(saved_errno_); }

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
  // The kind of the failure errno tells of; error_text() gives its words.
  FileError failed() {
    saved_errno_ = errno;
    return error_kind(saved_errno_);
  }

  FileError result_of(int status) { return status == 0 ? FileError::kNone : failed(); }

  // Adds the names of |path| to |names| so that its first name comes last.
  static void push_names(std::string_view path, std::vector<std::string>& names) {
    const std::size_t first = names.size();
    while (!path.empty()) {
      const std::size_t slash = path.find('/');
      names.emplace_back(path.substr(0, slash));
      path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
    }
    std::reverse(names.begin() + static_cast<std::ptrdiff_t>(first), names.end());
  }

  // What the link |name| holds. Its size from lstat() is only a hint: the
  // system's own links report 0 (/proc/self) or 64 (/proc/self/fd/1)
  // whatever they hold, so the buffer grows until the text fits.
  FileError read_link(const std::string& name, const struct stat& st, std::string& target) {
    std::size_t size =
        std::max(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0), kLinkBytesFirstTried) + 1;
    for (;;) {
      target.assign(size, '\0');
      const ssize_t length = ::readlink(name.c_str(), target.data(), target.size());
      if (length < 0) return failed();
      if (static_cast<std::size_t>(length) < target.size()) {
        target.resize(static_cast<std::size_t>(length));
        break;
      }
      if (size > kMaxLinkBytes) {
        saved_errno_ = ENAMETOOLONG;
        return FileError::kNameTooLong;
      }
      size *= 2;
    }
    if (!target.empty()) return FileError::kNone;
    saved_errno_ = ENOENT;  // an empty link leads nowhere
    return FileError::kNotFound;
  }

  bool handlers_installed_ = false;
  int saved_errno_ = 0;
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

void write_error_console(std::string_view text) {
  write_fully(STDERR_FILENO, text);
}

bool new_guid(GuidRecord& guid, std::string& failure) {
  std::uint8_t bytes[16] = {};
  if (!fill_random(bytes, sizeof bytes, failure)) {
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
