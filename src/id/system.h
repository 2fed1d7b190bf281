// What vestrel-id asks of the operating system, behind one interface
// (system_posix.cpp; the HTTP client in http_curl.cpp). The lookup and the
// push hold no system calls of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vestrel::id {

// A file's bytes, mapped or read; valid while the object lives.
class FileBytes {
 public:
  virtual ~FileBytes() = default;
  virtual std::string_view bytes() const = 0;
};

// A file open for reading at offsets: a large file of which a few places
// are needed.
class FileReader {
 public:
  virtual ~FileReader() = default;
  // The size when it was opened.
  virtual std::uint64_t size() const = 0;
  // Up to |size| bytes at |offset| into |into|, how many in |got|: as many
  // as asked but at the end, so that a file cut short meanwhile gives
  // fewer. False with the system's reason in |error|.
  virtual bool read_at(std::uint64_t offset, char* into, std::size_t size, std::size_t& got,
                       std::string& error) = 0;
};

struct FileStatus {
  bool exists = false;
  bool directory = false;
  bool regular = false;
  bool symlink = false;  // link_status() only
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::uint64_t modified_ns = 0;  // the last change of its data
};

enum class HttpOutcome { kOk, kMissing, kFailed };
struct HttpResult {
  HttpOutcome outcome = HttpOutcome::kFailed;
  std::string body;
  std::string error;  // why it failed
};

class System {
 protected:
  ~System() = default;

 public:
  // The whole file; null with the system's reason in |error| on failure.
  virtual std::unique_ptr<FileBytes> open_bytes(const std::string& path, std::string& error) = 0;
  // |path| open for reading at offsets, refused as open_bytes() refuses it.
  virtual std::unique_ptr<FileReader> open_reader(const std::string& path, std::string& error) = 0;
  virtual FileStatus status(const std::string& path) = 0;
  // As status(), of a symbolic link itself rather than what it names.
  virtual FileStatus link_status(const std::string& path) = 0;
  // Standard input, read to its end.
  virtual bool read_standard_input(std::string& contents, std::string& error) = 0;
  virtual bool read_file(const std::string& path, std::string& contents, std::string& error) = 0;
  // As read_file(), refusing a file of more than |limit| bytes (a record
  // file holds one ledger line) without reading past the limit.
  virtual bool read_file_bounded(const std::string& path, std::uint64_t limit, std::string& contents,
                                 std::string& error) {
    if (!read_file(path, contents, error)) return false;
    if (contents.size() <= limit) return true;
    error = "larger than " + std::to_string(limit) + " bytes";
    return false;
  }
  // Writes a temporary file beside |path| and renames it over |path|.
  virtual bool replace_file(const std::string& path, std::string_view contents, std::string& error) = 0;
  // Appends |line| with one write on an O_APPEND descriptor.
  virtual bool append_line(const std::string& path, std::string_view line, std::string& error) = 0;
  virtual bool make_directories(const std::string& path, std::string& error) = 0;
  // The names in |path|, "." and ".." left out.
  virtual bool list_directory(const std::string& path, std::vector<std::string>& names,
                              std::string& error) = 0;
  virtual std::string absolute_path(const std::string& path) = 0;

  // Runs |argv| (looked up on PATH) with |input| on its standard input and
  // its standard output in |output|; standard error passes through. Its
  // exit status, or nothing (with |error|) when it could not be started.
  virtual std::optional<int> run(const std::vector<std::string>& argv, std::string_view input,
                                 std::string& output, std::string& error) = 0;

  // GET |url|, giving up after |timeout_ms| in all.
  virtual HttpResult http_get(const std::string& url, long timeout_ms) = 0;
  virtual bool http_available() = 0;

  virtual std::optional<std::string> environment(const char* name) = 0;
  virtual std::string host_name() = 0;
  virtual std::int64_t now_seconds() = 0;

  virtual void print(std::string_view text) = 0;
  virtual void print_error(std::string_view text) = 0;
};

System& system_services();

}  // namespace vestrel::id
