// The System interface on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "id/http.h"
#include "id/system.h"
#include "os/posix_files.h"

namespace vestrel::id {

namespace {

std::string error_text(int error) {
  return ::strerror(error);
}

class MappedFile final : public FileBytes {
 public:
  MappedFile(void* data, std::size_t size) : data_(data), size_(size) {}
  ~MappedFile() override {
    if (data_ != nullptr) ::munmap(data_, size_);
  }
  std::string_view bytes() const override { return {static_cast<const char*>(data_), size_}; }

 private:
  void* data_;
  std::size_t size_;
};

// What cannot be mapped (a pipe, a file in /proc) is read.
class ReadFile final : public FileBytes {
 public:
  explicit ReadFile(std::string contents) : contents_(std::move(contents)) {}
  std::string_view bytes() const override { return contents_; }

 private:
  std::string contents_;
};

class PosixSystem final : public System {
 public:
  std::unique_ptr<FileBytes> open_bytes(const std::string& path, std::string& error) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      error = error_text(errno);
      return nullptr;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      error = error_text(errno);
      ::close(fd);
      return nullptr;
    }
    if (S_ISDIR(st.st_mode)) {
      ::close(fd);
      error = error_text(EISDIR);
      return nullptr;
    }
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
      const auto size = static_cast<std::size_t>(st.st_size);
      void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
      if (data != MAP_FAILED) {
        ::madvise(data, size, MADV_SEQUENTIAL);
        ::close(fd);
        return std::make_unique<MappedFile>(data, size);
      }
    }
    std::string contents;
    const bool ok = posix::read_fd(fd, contents);
    const int saved = errno;
    ::close(fd);
    if (!ok) {
      error = error_text(saved);
      return nullptr;
    }
    return std::make_unique<ReadFile>(std::move(contents));
  }

  FileStatus status(const std::string& path) override {
    FileStatus status;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return status;
    status.exists = true;
    status.directory = S_ISDIR(st.st_mode);
    status.device = static_cast<std::uint64_t>(st.st_dev);
    status.inode = static_cast<std::uint64_t>(st.st_ino);
    status.size = static_cast<std::uint64_t>(st.st_size);
    status.modified_ns = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000u +
                         static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
    return status;
  }

  bool read_file(const std::string& path, std::string& contents, std::string& error) override {
    if (posix::read_file(path, contents)) return true;
    error = error_text(errno);
    return false;
  }

  bool replace_file(const std::string& path, std::string_view contents, std::string& error) override {
    if (posix::replace_file(path, contents)) return true;
    error = error_text(errno);
    return false;
  }

  bool append_line(const std::string& path, std::string_view line, std::string& error) override {
    if (posix::append_whole(path, line)) return true;
    error = error_text(errno);
    return false;
  }

  bool make_directories(const std::string& path, std::string& error) override {
    if (posix::make_directories(path)) return true;
    error = error_text(errno);
    return false;
  }

  bool list_directory(const std::string& path, std::vector<std::string>& names, std::string& error) override {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) {
      error = error_text(errno);
      return false;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    const int saved = errno;
    ::closedir(dir);
    if (saved != 0) {
      error = error_text(saved);
      return false;
    }
    return true;
  }

  std::string absolute_path(const std::string& path) override {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) return resolved;
    return path;
  }

  std::optional<int> run(const std::vector<std::string>& argv, std::string_view input, std::string& output,
                         std::string& error) override {
    output.clear();
    int in[2], out[2], report[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0) {
      error = error_text(errno);
      return std::nullopt;
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
      error = error_text(errno);
      return std::nullopt;
    }
    if (pid == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execvp(args[0], args.data());
      const int saved = errno;
      (void)!::write(report[1], &saved, sizeof saved);
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(report[1]);
    // Feeds the input and drains the output together, so that neither
    // side waits on a full pipe.
    ::signal(SIGPIPE, SIG_IGN);
    std::size_t fed = 0;
    if (input.empty()) ::close(in[1]);
    bool open_in = !input.empty(), open_out = true;
    while (open_in || open_out) {
      pollfd fds[2] = {{out[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
      if (::poll(fds, open_in ? 2 : 1, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (open_out && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
        char buffer[1 << 16];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n > 0)
          output.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
          open_out = false;
      }
      if (open_in && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
        const std::size_t chunk = input.size() - fed < 65536 ? input.size() - fed : 65536;
        const ssize_t n = ::write(in[1], input.data() + fed, chunk);
        if (n > 0) fed += static_cast<std::size_t>(n);
        if ((n < 0 && errno != EINTR && errno != EAGAIN) || fed == input.size()) {
          ::close(in[1]);
          open_in = false;
        }
      }
      if (!open_out && open_in) {
        ::close(in[1]);
        open_in = false;
      }
    }
    ::close(out[0]);
    int child_error = 0;
    ssize_t got;
    do {
      got = ::read(report[0], &child_error, sizeof child_error);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) {
        error = error_text(errno);
        return std::nullopt;
      }
    }
    if (got == static_cast<ssize_t>(sizeof child_error)) {
      error = argv[0] + ": " + error_text(child_error);
      return std::nullopt;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
  }

  HttpResult http_get(const std::string& url, long timeout_ms) override { return http::get(url, timeout_ms); }
  bool http_available() override { return http::available(); }

  std::optional<std::string> environment(const char* name) override {
    const char* value = ::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }

  std::string host_name() override {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
  }

  std::int64_t now_seconds() override { return static_cast<std::int64_t>(::time(nullptr)); }

  void print(std::string_view text) override { posix::write_all(1, text); }
  void print_error(std::string_view text) override { posix::write_all(2, text); }
};

}  // namespace

System& system_services() {
  static PosixSystem system;
  return system;
}

}  // namespace vestrel::id
