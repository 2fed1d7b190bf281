// The platform layer on Linux and other POSIX systems.

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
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
volatile int g_temporary_directory = -1;
const char* volatile g_temporary_name = nullptr;
constexpr int kCleanupSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

extern "C" void remove_temporary_and_die(int signal_number) {
  if (const char* name = g_temporary_name) ::unlinkat(g_temporary_directory, name, 0);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// A directory on the way to the target is opened only to be walked from:
// one the user may search but not read still serves.
#if defined(O_PATH)
constexpr int kDirectoryFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#elif defined(O_SEARCH)
constexpr int kDirectoryFlags = O_SEARCH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

bool sticky_and_shared(const struct stat& directory) {
  return (directory.st_mode & S_ISVTX) != 0 && (directory.st_mode & S_IWOTH) != 0;
}

void describe(const struct stat& st, FileInfo& info) {
  info.kind = S_ISREG(st.st_mode)   ? FileKind::kRegular
              : S_ISDIR(st.st_mode) ? FileKind::kDirectory
                                    : FileKind::kOther;  // a device, a pipe, a link
  info.mode = static_cast<std::uint32_t>(st.st_mode & 0777);
  info.owner = static_cast<std::int64_t>(st.st_uid);
  info.group = static_cast<std::int64_t>(st.st_gid);
  info.device = static_cast<std::uint64_t>(st.st_dev);
  info.inode = static_cast<std::uint64_t>(st.st_ino);
}

class PosixFileSystem final : public FileSystem {
 public:
  FileError locate(const std::string& path, LinkJudge& judge, Location& where) override {
    where = Location();
    // Walked name by name, a path could be longer than the system takes;
    // it is refused as the system would refuse it.
    if (path.size() >= PATH_MAX) return failed_with(ENAMETOOLONG);
    std::string walked = path.front() == '/' ? "/" : "";  // the directories entered, each with its '/'
    int directory = ::open(walked.empty() ? "." : "/", kDirectoryFlags);
    if (directory < 0) return failed();
    std::vector<std::string> names;  // still to walk, the next one last
    push_names(path, names);
    int links = 0;
    FileError error = FileError::kNone;
    for (;;) {
      while (!names.empty() && (names.back().empty() || names.back() == ".")) names.pop_back();
      if (names.empty()) {  // the path ends in a directory
        error = failed_with(EISDIR);
        break;
      }
      std::string name = std::move(names.back());
      names.pop_back();
      const bool last = names.empty();
      struct stat st;
      if (!last) {
        // A directory on the way, never through a link: a link is read and
        // judged first.
        const int next = ::openat(directory, name.c_str(), kDirectoryFlags | O_NOFOLLOW);
        if (next >= 0) {
          ::close(directory);
          directory = next;
          walked += name + "/";
          continue;
        }
        // Refused as a link (ELOOP, ENOTDIR or EMLINK, as the system has it)
        // or for a reason of its own.
        const int open_error = errno;
        if (::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
          error = failed_with(open_error);
          break;
        }
      } else if (::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) {
          error = failed();
          break;
        }
        where.name = std::move(name);  // the file to create
        break;
      } else if (!S_ISLNK(st.st_mode)) {
        where.name = std::move(name);
        break;
      }

      // A link: judged, then read, then followed.
      if (++links > kMaxSymlinkHops) {
        error = failed_with(ELOOP);
        break;
      }
      struct stat holder;
      if (::fstat(directory, &holder) != 0) {
        error = failed();
        break;
      }
      LinkHop hop;
      hop.link = walked + name;
      hop.owner = static_cast<std::int64_t>(st.st_uid);
      hop.directory_owner = static_cast<std::int64_t>(holder.st_uid);
      hop.directory_shared = sticky_and_shared(holder);
      if (!judge.may_follow(hop)) {
        error = FileError::kRefused;
        break;
      }
      std::string target;
      if (error = read_link(directory, name, st, target); error != FileError::kNone) break;
      if (last && system_link(directory, name, st, target)) {
        where.name = std::move(name);
        where.system_link = true;
        break;
      }
      if (target.front() == '/') {
        const int top = ::open("/", kDirectoryFlags);
        if (top < 0) {
          error = failed();
          break;
        }
        ::close(directory);
        directory = top;
        walked.assign(1, '/');
      }
      push_names(target, names);
    }
    struct stat holder;
    if (error == FileError::kNone && ::fstat(directory, &holder) != 0) error = failed();
    if (error != FileError::kNone) {
      ::close(directory);
      return error;
    }
    where.directory = static_cast<FileHandle>(directory);
    where.directory_path = std::move(walked);
    where.directory_owner = static_cast<std::int64_t>(holder.st_uid);
    where.directory_shared = sticky_and_shared(holder);
    return FileError::kNone;
  }

  FileError inspect(const Location& where, FileInfo& info) override {
    info = FileInfo();
    const int directory = static_cast<int>(where.directory);
    struct stat st;
    if (::fstatat(directory, where.name.c_str(), &st, where.system_link ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
      return errno == ENOENT ? FileError::kNone : failed();
    describe(st, info);
    // No write bit at all counts as read-only even for root, who could write
    // it. Otherwise the effective user is asked about, as every other step
    // acts as that user.
    info.read_only = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
                     ::faccessat(directory, where.name.c_str(), W_OK, AT_EACCESS) != 0;
    return FileError::kNone;
  }

  std::int64_t user() override { return static_cast<std::int64_t>(::geteuid()); }

  bool is_separator(char c) const override { return c == '/'; }

  unsigned long process_id() override { return static_cast<unsigned long>(::getpid()); }

  FileError create_exclusive(const Location& where, const std::string& name, FileHandle& handle) override {
    handle = ::openat(static_cast<int>(where.directory), name.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    return handle >= 0 ? FileError::kNone : failed();
  }

  FileError open_in_place(const Location& where, FileHandle& handle, FileInfo& opened) override {
    // Neither created nor emptied: the file changes only as it is written.
    // Without waiting: a pipe no one reads fails at once.
    opened = FileInfo();
    const int fd =
        ::openat(static_cast<int>(where.directory), where.name.c_str(),
                 O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (where.system_link ? 0 : O_NOFOLLOW));
    handle = fd;
    if (fd < 0) return failed();
    struct stat st;
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) != 0 || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      const FileError error = failed();
      ::close(fd);
      handle = kNoFile;
      return error;
    }
    describe(st, opened);
    return FileError::kNone;
  }

  FileError read_start(const Location& where, std::size_t limit, std::string& contents,
                       FileInfo& opened) override {
    opened = FileInfo();
    const int fd = ::openat(static_cast<int>(where.directory), where.name.c_str(),
                            O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return failed();
    struct stat st;
    FileError error = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? FileError::kNone : FileError::kOther;
    if (error == FileError::kNone) describe(st, opened);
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

  FileError rename(const Location& where, const std::string& from) override {
    const int directory = static_cast<int>(where.directory);
    return result_of(::renameat(directory, from.c_str(), directory, where.name.c_str()));
  }

  void remove(const Location& where, const std::string& name) override {
    ::unlinkat(static_cast<int>(where.directory), name.c_str(), 0);
  }

  std::string error_text() override { return std::strerror(saved_errno_); }

  void guard(const Location& where, const std::string& name) override {
    g_temporary_name = nullptr;
    g_temporary_directory = static_cast<int>(where.directory);
    g_temporary_name = name.c_str();
    if (handlers_installed_) return;  // a later temporary name reuses them
    struct sigaction action = {};
    action.sa_handler = remove_temporary_and_die;
    sigemptyset(&action.sa_mask);
    for (const int s : kCleanupSignals) ::sigaction(s, &action, nullptr);
    handlers_installed_ = true;
  }

  void unguard() override { g_temporary_name = nullptr; }

 private:
  // The kind of the failure errno tells of; error_text() gives its words.
  FileError failed() { return failed_with(errno); }

  FileError failed_with(int error) {
    saved_errno_ = error;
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

  // Whether the link |name| in |directory| is one of the system's own (as
  // /proc/self/fd/1 is) that leads to something with no path: a pipe, a
  // terminal. Such a link reports a size other than the length of what it
  // holds, which a link anyone makes with symlink() never does; the thing
  // it leads to is then opened through it. A regular file or a directory
  // behind it has a path, which is walked as any other.
  static bool system_link(int directory, const std::string& name, const struct stat& link,
                          const std::string& target) {
    if (static_cast<std::size_t>(link.st_size) == target.size()) return false;
    struct stat behind;
    return ::fstatat(directory, name.c_str(), &behind, 0) == 0 && !S_ISREG(behind.st_mode) &&
           !S_ISDIR(behind.st_mode);
  }

  // What the link |name| in |directory| holds. Its size from lstat() is
  // only a hint: the system's own links report 0 (/proc/self) or 64
  // (/proc/self/fd/1) whatever they hold, so the buffer grows until the
  // text fits.
  FileError read_link(int directory, const std::string& name, const struct stat& st, std::string& target) {
    std::size_t size =
        std::max(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0), kLinkBytesFirstTried) + 1;
    for (;;) {
      target.assign(size, '\0');
      const ssize_t length = ::readlinkat(directory, name.c_str(), target.data(), target.size());
      if (length < 0) return failed();
      if (static_cast<std::size_t>(length) < target.size()) {
        target.resize(static_cast<std::size_t>(length));
        break;
      }
      if (size > kMaxLinkBytes) return failed_with(ENAMETOOLONG);
      size *= 2;
    }
    if (!target.empty()) return FileError::kNone;
    return failed_with(ENOENT);  // an empty link leads nowhere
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
