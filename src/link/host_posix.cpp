// The Host interface on POSIX systems.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "link/host.h"
#include "os/posix_files.h"

namespace vestrel::link {

namespace {

std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const std::string& arg : argv) out.push_back(const_cast<char*>(arg.c_str()));
  out.push_back(nullptr);
  return out;
}

class PosixHost final : public Host {
 public:
  std::optional<int> run(const std::vector<std::string>& argv, const std::string& directory,
                         std::string* output) override {
    if (argv.empty()) return std::nullopt;
    int pipe_fds[2] = {-1, -1};
    if (output != nullptr && ::pipe(pipe_fds) != 0) return std::nullopt;
    // A pipe to the child reports a failed chdir or exec before the exit.
    int report[2];
    if (::pipe(report) != 0) return std::nullopt;
    ::fcntl(report[1], F_SETFD, FD_CLOEXEC);
    std::vector<char*> args = c_argv(argv);
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
      ::close(report[0]);
      if (output != nullptr) {
        ::dup2(pipe_fds[1], 1);
        ::dup2(pipe_fds[1], 2);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
      }
      if (directory.empty() || ::chdir(directory.c_str()) == 0) ::execvp(args[0], args.data());
      const int error = errno;
      (void)!::write(report[1], &error, sizeof error);
      ::_exit(127);
    }
    ::close(report[1]);
    if (output != nullptr) {
      ::close(pipe_fds[1]);
      char buffer[4096];
      for (;;) {
        const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output->append(buffer, static_cast<std::size_t>(n));
      }
      ::close(pipe_fds[0]);
    }
    int child_error = 0;
    ssize_t got;
    do {
      got = ::read(report[0], &child_error, sizeof child_error);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return std::nullopt;
    }
    if (got == static_cast<ssize_t>(sizeof child_error)) {
      errno = child_error;
      return std::nullopt;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
  }

  void exec(const std::vector<std::string>& argv) override {
    if (argv.empty()) return;
    std::vector<char*> args = c_argv(argv);
    ::execvp(args[0], args.data());
  }

  bool read_file(const std::string& path, std::string& contents) override {
    return posix::read_file(path, contents);
  }

  bool replace_file(const std::string& path, const std::string& contents) override {
    return posix::replace_file(path, contents);
  }

  bool append_file(const std::string& path, const std::string& contents) override {
    return posix::append_whole(path, contents);
  }

  bool appends_are_atomic(const std::string& directory) override {
    struct statfs st;
    if (::statfs(directory.c_str(), &st) != 0) return true;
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
    return ::rename(from.c_str(), to.c_str()) == 0;
  }

  void remove(const std::string& path) override { ::unlink(path.c_str()); }

  bool make_directories(const std::string& path) override { return posix::make_directories(path); }

  bool exists(const std::string& path) override {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
  }

  bool is_executable_file(const std::string& path) override {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
  }

  bool create_exclusive(const std::string& path, const std::string& contents, bool& existed) override {
    existed = false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      existed = errno == EEXIST;
      return false;
    }
    bool ok = posix::write_all(fd, contents);
    if (::close(fd) != 0) ok = false;
    return ok;
  }

  bool file_times(const std::string& path, FileTimes& times) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    times.access_ns = static_cast<std::int64_t>(st.st_atim.tv_sec) * 1000000000 + st.st_atim.tv_nsec;
    times.modify_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
  }

  bool set_file_times(const std::string& path, const FileTimes& times) override {
    struct timespec both[2];
    both[0].tv_sec = static_cast<time_t>(times.access_ns / 1000000000);
    both[0].tv_nsec = static_cast<long>(times.access_ns % 1000000000);
    both[1].tv_sec = static_cast<time_t>(times.modify_ns / 1000000000);
    both[1].tv_nsec = static_cast<long>(times.modify_ns % 1000000000);
    return ::utimensat(AT_FDCWD, path.c_str(), both, 0) == 0;
  }

  bool ensure_symlink(const std::string& link, const std::string& target) override {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    if (n >= 0 && std::string(buffer, static_cast<std::size_t>(n)) == target) return true;
    const std::string temporary = link + ".tmp-" + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    if (::symlink(target.c_str(), temporary.c_str()) != 0) return false;
    if (::rename(temporary.c_str(), link.c_str()) != 0) {
      const int error = errno;
      ::unlink(temporary.c_str());
      errno = error;
      return false;
    }
    return true;
  }

  std::string real_path(const std::string& path) override {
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
    const std::string self = real_path("/proc/self/exe");
    return self;
  }

  std::optional<std::string> environment(const char* name) override {
    const char* value = ::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }

  std::string host_name() override {
    char buffer[256] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0) return "";
    return buffer;
  }

  std::string error_text() override { return ::strerror(errno); }

  void print_error(const std::string& text) override { posix::write_all(2, text); }
  void print(const std::string& text) override { posix::write_all(1, text); }
};

}  // namespace

Host& system_host() {
  static PosixHost host;
  return host;
}

}  // namespace vestrel::link
