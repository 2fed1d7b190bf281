// The Host interface on POSIX systems.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <utility>

#include "link/host.h"
#include "os/atomic_file.h"
#include "os/process.h"
#include "os/untrusted_file.h"

namespace vestrel::link {

namespace {

// Failures are reported in two ways that error_text() brings together: the os layer returns an
// error with its own words, kept in reason_, while direct system calls leave only errno. A method
// that calls the system directly and may be asked for its reason clears reason_ first; otherwise
// the words of an older failure would hide the new errno.
class PosixHost final : public Host {
 public:
  std::optional<int> run(const std::vector<std::string>& argv, const std::string& directory,
                         std::string* output) override {
    os::RunOptions options;
    options.directory = directory;
    options.output = output;
    options.capture_errors = true;
    return take(os::run_process(argv, options));
  }

  // Reaching failed() at all means the process was not replaced.
  void exec(const std::vector<std::string>& argv) override { failed(os::exec_process(argv)); }

  bool read_file(const std::string& path, std::string& contents) override {
    os::Result<std::string> read = os::read_untrusted(path);
    // |contents| is left untouched when the read fails.
    if (!read) return failed(read.error());
    contents = std::move(*read);
    return true;
  }

  // Defined below PosixInput, which has to be a complete type before one can be made.
  std::unique_ptr<InputFile> open_input(const std::string& path) override;

  bool replace_file(const std::string& path, const std::string& contents) override {
    return done(os::replace_file(path, contents));
  }

  bool append_file(const std::string& path, const std::string& contents) override {
    return done(os::append_whole(path, contents));
  }

  bool appends_are_atomic(const std::string& directory) override {
    struct statfs st;
    // A directory that cannot be examined is answered like a local one.
    if (::statfs(directory.c_str(), &st) != 0) return true;
    // The type of f_type varies between platforms and may be signed. Keeping the low 32 bits lets
    // values with the top bit set, such as 0xFF534D42, match even after sign extension.
    switch (static_cast<unsigned long>(st.f_type) & 0xffffffffUL) {
      case 0x6969UL:      // NFS
      case 0x517BUL:      // SMB
      case 0xFF534D42UL:  // CIFS
      case 0xFE534D42UL:  // SMB2
      case 0x01021997UL:  // 9P
      case 0x5346414FUL:  // AFS
        return false;
      default:
        return true;
    }
  }

  bool rename(const std::string& from, const std::string& to) override {
    reason_.clear();
    return ::rename(from.c_str(), to.c_str()) == 0;
  }

  void remove(const std::string& path) override { ::unlink(path.c_str()); }

  bool make_directories(const std::string& path) override { return done(os::make_directories(path)); }

  bool exists(const std::string& path) override {
    struct stat st;
    // stat() follows links, so a symbolic link whose target is gone counts as missing.
    return ::stat(path.c_str(), &st) == 0;
  }

  bool is_executable_file(const std::string& path) override {
    struct stat st;
    // The regular-file test is needed because directories usually carry execute permission too.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
  }

  bool create_exclusive(const std::string& path, const std::string& contents, bool& existed) override {
    const os::Status made = os::create_exclusive(path, contents);
    // Lets the caller tell "already there" from a real failure; both return false.
    existed = !made && made.error().kind == os::ErrorKind::kExists;
    return done(made);
  }

  bool file_times(const std::string& path, FileTimes& times) override {
    reason_.clear();
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    // Seconds and nanoseconds are folded into one count: 2 s and 5 ns become 2000000005.
    // set_file_times() splits it again by division and remainder, so a time read here can be put
    // back exactly as far as the file system stores it.
    times.access_ns = static_cast<std::int64_t>(st.st_atim.tv_sec) * 1000000000 + st.st_atim.tv_nsec;
    times.modify_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
  }

  bool set_file_times(const std::string& path, const FileTimes& times) override {
    reason_.clear();
    struct timespec both[2];
    both[0].tv_sec = static_cast<time_t>(times.access_ns / 1000000000);
    both[0].tv_nsec = static_cast<long>(times.access_ns % 1000000000);
    both[1].tv_sec = static_cast<time_t>(times.modify_ns / 1000000000);
    both[1].tv_nsec = static_cast<long>(times.modify_ns % 1000000000);
    // Flag 0 follows symbolic links, as stat() does in file_times(), so both work on the same
    // file.
    return ::utimensat(AT_FDCWD, path.c_str(), both, 0) == 0;
  }

  bool ensure_symlink(const std::string& link, const std::string& target) override {
    reason_.clear();
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    // readlink() writes no terminating zero, hence the explicit length. The stored text is
    // compared, not what it resolves to, so a different spelling of the same place is replaced.
    if (n >= 0 && std::string(buffer, static_cast<std::size_t>(n)) == target) return true;
    std::string temporary;
    int made = -1;
    // symlink() refuses an existing name, so the link is made under a temporary name and renamed
    // over |link|, which is then never absent in between. A name collision is retried with a new
    // name, up to 100 times; other errors end the attempt at once.
    for (int attempt = 0; attempt < 100 && made != 0; ++attempt) {
      temporary = os::temporary_name(link);
      made = ::symlink(target.c_str(), temporary.c_str());
      if (made != 0 && errno != EEXIST) return false;
    }
    if (made != 0) return false;
    if (::rename(temporary.c_str(), link.c_str()) != 0) {
      // unlink() may overwrite errno, and error_text() has to report why the rename failed.
      const int error = errno;
      ::unlink(temporary.c_str());
      errno = error;
      return false;
    }
    return true;
  }

  std::string real_path(const std::string& path) override {
    // With a null buffer realpath() allocates the result, which has to be released with free()
    // after copying.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return "";
    std::string out(resolved);
    ::free(resolved);
    return out;
  }

  std::string current_directory() override {
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string();
  }

  std::string self_path() override {
    // On Linux this link leads to the running program's file, however it was invoked. The result
    // is empty if it cannot be resolved.
    const std::string self = real_path("/proc/self/exe");
    return self;
  }

  std::optional<std::string> environment(const char* name) override {
    const char* value = ::getenv(name);
    // An unset variable gives nothing, while one set to nothing gives an empty string.
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }

  std::string host_name() override {
    char buffer[256] = {};
    // The last byte is held back and stays zero, so the name is terminated even if gethostname()
    // cuts it short.
    if (::gethostname(buffer, sizeof buffer - 1) != 0) return "";
    return buffer;
  }

  // The reason of the last failure of the OS layer, else errno's.
  std::string error_text() override { return reason_.empty() ? ::strerror(errno) : reason_; }

  void print_error(const std::string& text) override { (void)os::write_all(2, text); }
  void print(const std::string& text) override { (void)os::write_all(1, text); }

 private:
  // Returns false so that callers can record the error and fail in one statement. errno is set as
  // well, to keep it in step with reason_.
  bool failed(const os::Error& error) {
    reason_ = error.reason;
    errno = error.code;
    return false;
  }
  bool done(const os::Status& status) {
    // Cleared on success too, so no stale words remain for a later failure that sets only errno.
    reason_.clear();
    return status ? true : failed(status.error());
  }
  std::optional<int> take(const os::Result<int>& result) {
    reason_.clear();
    if (result) return result.value();
    failed(result.error());
    return std::nullopt;
  }

  std::string reason_;
  // Lets an open file record its read errors through failed(), where error_text() finds them.
  friend class PosixInput;
};

class PosixInput final : public InputFile {
 public:
  // Keeps a reference to the host, which therefore has to outlive the file; the one from
  // system_host() lasts until the program exits.
  PosixInput(PosixHost& host, os::UntrustedFile file) : host_(host), file_(std::move(file)) {}
  std::optional<std::size_t> read_at(std::uint64_t offset, char* into, std::size_t size) override {
    os::Result<std::size_t> got = file_.read_at(offset, into, size);
    if (!got) {
      host_.failed(got.error());
      return std::nullopt;
    }
    // A short count, or 0 at the end of the file, is a success; only an error gives nothing.
    return *got;
  }

 private:
  PosixHost& host_;
  os::UntrustedFile file_;
};

std::unique_ptr<InputFile> PosixHost::open_input(const std::string& path) {
  os::Result<os::UntrustedFile> file = os::UntrustedFile::open(path);
  if (!file) {
    failed(file.error());
    return nullptr;
  }
  reason_.clear();
  return std::make_unique<PosixInput>(*this, std::move(*file));
}

}  // namespace

Host& system_host() {
  // Built on first use and shared by every caller, so they also share one last failure:
  // error_text() has to be read before the next call that can fail.
  static PosixHost host;
  return host;
}

}  // namespace vestrel::link
