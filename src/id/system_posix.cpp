// The System interface on POSIX systems.
#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "id/http.h"
#include "id/system.h"
#include "os/atomic_file.h"
#include "os/process.h"
#include "os/untrusted_file.h"

namespace vestrel::id {

namespace {

// Held in memory: read with pread, a file cut short while read cannot
// fault a mapping.
class ReadFile final : public FileBytes {
 public:
  explicit ReadFile(std::string contents) : contents_(std::move(contents)) {}
  std::string_view bytes() const override { return contents_; }

 private:
  std::string contents_;
};

// Adapts an os::UntrustedFile, which it owns by move, to FileReader, turning each Result into a
// bool with |got| or |error|.
class Reader final : public FileReader {
 public:
  explicit Reader(os::UntrustedFile file) : file_(std::move(file)) {}
  std::uint64_t size() const override { return file_.size(); }
  bool read_at(std::uint64_t offset, char* into, std::size_t size, std::size_t& got,
               std::string& error) override {
    // On failure |got| keeps whatever the caller had in it, so it means something only after true.
    os::Result<std::size_t> read = file_.read_at(offset, into, size);
    if (!read) {
      error = read.error().reason;
      return false;
    }
    got = *read;
    return true;
  }

 private:
  os::UntrustedFile file_;
};

// Hands file and process work to the os layer and HTTP to http::, translating Results into the
// bool, null or nullopt that System promises. |error| is written only on failure and keeps its old
// text on success, so callers must test the return value and not |error|.
class PosixSystem final : public System {
 public:
  std::unique_ptr<FileBytes> open_bytes(const std::string& path, std::string& error) override {
    os::Result<std::string> read = os::read_untrusted(path);
    if (!read) {
      error = read.error().reason;
      return nullptr;
    }
    return std::make_unique<ReadFile>(std::move(*read));
  }

  std::unique_ptr<FileReader> open_reader(const std::string& path, std::string& error) override {
    os::Result<os::UntrustedFile> file = os::UntrustedFile::open(path);
    if (!file) {
      error = file.error().reason;
      return nullptr;
    }
    return std::make_unique<Reader>(std::move(*file));
  }

  FileStatus status(const std::string& path) override { return stat_status(path, false); }
  FileStatus link_status(const std::string& path) override { return stat_status(path, true); }

  bool read_standard_input(std::string& contents, std::string& error) override {
    // A pipe may hold a whole core dump; more than that is not a file.
    constexpr std::uint64_t kStandardInputLimit = std::uint64_t{1} << 32;
    // The limit is 1 << 32, 4294967296 bytes (4 GiB).
    os::Result<std::string> read = os::read_standard_input(kStandardInputLimit);
    if (!read) return failed(read.error(), error);
    contents = std::move(*read);
    return true;
  }

  // Serves both status() and link_status(). Any failure of the call, not just a missing file,
  // returns the default status with |exists| false. For a symbolic link whose target is gone,
  // stat() fails and |exists| is false, while lstat() succeeds and |symlink| is true.
  static FileStatus stat_status(const std::string& path, bool of_link) {
    FileStatus status;
    struct stat st;
    if ((of_link ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st)) != 0) return status;
    status.exists = true;
    status.directory = S_ISDIR(st.st_mode);
    status.regular = S_ISREG(st.st_mode);
    status.symlink = S_ISLNK(st.st_mode);
    status.device = static_cast<std::uint64_t>(st.st_dev);
    status.inode = static_cast<std::uint64_t>(st.st_ino);
    status.size = static_cast<std::uint64_t>(st.st_size);
    // Widened to 64 bits before the multiplication, since nanoseconds since 1970 far exceed 32
    // bits: 2 s and 5 ns give 2000000005.
    status.modified_ns = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000u +
                         static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
    return status;
  }

  bool read_file(const std::string& path, std::string& contents, std::string& error) override {
    os::Result<std::string> read = os::read_untrusted(path);
    if (!read) return failed(read.error(), error);
    contents = std::move(*read);
    return true;
  }

  bool read_file_bounded(const std::string& path, std::uint64_t limit, std::string& contents,
                         std::string& error) override {
    // Overrides the default in System, which reads the whole file before comparing its size; here
    // the limit goes to the reader itself.
    os::Result<std::string> read = os::read_untrusted(path, {limit, true});
    if (!read) return failed(read.error(), error);
    contents = std::move(*read);
    return true;
  }

  bool replace_file(const std::string& path, std::string_view contents, std::string& error) override {
    return done(os::replace_file(path, contents), error);
  }

  bool append_line(const std::string& path, std::string_view line, std::string& error) override {
    return done(os::append_whole(path, line), error);
  }

  bool make_directories(const std::string& path, std::string& error) override {
    return done(os::make_directories(path), error);
  }

  // Adds to |names| without clearing it, and names gathered before a failing readdir() stay there,
  // so a caller should use the list only after true.
  bool list_directory(const std::string& path, std::vector<std::string>& names, std::string& error) override {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) {
      error = os::error_text(errno);
      return false;
    }
    // readdir() returns null both at the end and on failure, and leaves errno alone at the end.
    // Without this reset an older errno would make a complete listing look failed.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
      // Copied at once, because the next readdir() may overwrite the entry.
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    // Taken before closedir(), which may set errno itself.
    const int saved = errno;
    ::closedir(dir);
    if (saved != 0) {
      error = os::error_text(saved);
      return false;
    }
    return true;
  }

  std::string absolute_path(const std::string& path) override {
    char resolved[PATH_MAX];
    // realpath() also resolves symbolic links and needs the path to exist. When it fails the path
    // comes back as given, so the result can still be relative.
    if (::realpath(path.c_str(), resolved) != nullptr) return resolved;
    return path;
  }

  std::optional<int> run(const std::vector<std::string>& argv, std::string_view input, std::string& output,
                         std::string& error) override {
    // Emptied first, so that text from an earlier run cannot pass for this program's output when
    // the start fails.
    output.clear();
    os::RunOptions options;
    options.input = input;
    options.output = &output;
    const os::Result<int> status = os::run_process(argv, options);
    // A nonzero exit status is still a value here; only an error from run_process() becomes
    // nullopt.
    if (status) return status.value();
    error = status.error().message();
    return std::nullopt;
  }

  HttpResult http_get(const std::string& url, long timeout_ms) override { return http::get(url, timeout_ms); }
  bool http_available() override { return http::available(); }

  std::optional<std::string> environment(const char* name) override {
    const char* value = ::getenv(name);
    // An unset variable gives nullopt; one set to nothing gives an empty string, so callers can
    // tell the two apart.
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }

  std::string host_name() override {
    // Zeroed, with the last byte kept out of the call, because gethostname() need not terminate a
    // name it cuts short.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
  }

  std::int64_t now_seconds() override { return static_cast<std::int64_t>(::time(nullptr)); }

  void print(std::string_view text) override { (void)os::write_all(1, text); }
  void print_error(std::string_view text) override { (void)os::write_all(2, text); }

 private:
  // Returns false so that a method can store the reason and leave in one statement.
  static bool failed(const os::Error& failure, std::string& error) {
    error = failure.reason;
    return false;
  }
  static bool done(const os::Status& status, std::string& error) {
    return status ? true : failed(status.error(), error);
  }
};

}  // namespace

System& system_services() {
  // Built on the first call, which the language makes safe between threads, and shared by all
  // callers. They must not delete it; the protected destructor of System prevents that through the
  // reference.
  static PosixSystem system;
  return system;
}

}  // namespace vestrel::id
