// What vestrel-link asks of the operating system, behind one interface
// (host_posix.cpp). The commands hold no system calls of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vestrel::link {

struct FileTimes {
  std::int64_t access_ns = 0;
  std::int64_t modify_ns = 0;
};

// A file open for reading at offsets, so that a large one is read a block
// at a time rather than whole.
class InputFile {
 public:
  virtual ~InputFile() = default;
  // Reads up to |size| bytes at |offset| into |into|: as many as asked but
  // at the end of the file (0 past it); nothing on failure (the host's
  // error_text() says why).
  virtual std::optional<std::size_t> read_at(std::uint64_t offset, char* into, std::size_t size) = 0;
};

// Bytes in memory read as a file (a host that keeps its files in memory).
class MemoryInput final : public InputFile {
 public:
  explicit MemoryInput(std::string bytes) : bytes_(std::move(bytes)) {}
  std::optional<std::size_t> read_at(std::uint64_t offset, char* into, std::size_t size) override {
    if (offset >= bytes_.size()) return 0;
    return bytes_.copy(into, size, static_cast<std::size_t>(offset));
  }

 private:
  std::string bytes_;
};

class Host {
 protected:
  ~Host() = default;

 public:
  // Runs |argv| (looked up on PATH) in |directory| (the current one when
  // empty) and waits. Its standard output and error go to |output| when
  // given, else where ours go. Returns its exit status, 128 + the signal
  // that ended it, or nothing when it could not be started.
  virtual std::optional<int> run(const std::vector<std::string>& argv, const std::string& directory,
                                 std::string* output) = 0;
  // Becomes |argv|; returns only on failure.
  virtual void exec(const std::vector<std::string>& argv) = 0;

  virtual bool read_file(const std::string& path, std::string& contents) = 0;
  // |path| open for reading at offsets (refused as read_file() refuses);
  // null on failure.
  virtual std::unique_ptr<InputFile> open_input(const std::string& path) = 0;
  // Writes |contents| to a temporary file beside |path| and renames it
  // over |path|, so readers see the old file or the new one.
  virtual bool replace_file(const std::string& path, const std::string& contents) = 0;
  // Adds |contents| to the end of |path| (made if missing) with one write
  // on a descriptor opened for appending, so that writers running at once
  // never tear or lose each other's lines.
  virtual bool append_file(const std::string& path, const std::string& contents) = 0;
  // Whether appends to files in |directory| are atomic: false on network
  // file systems (NFS, SMB, 9P, AFS), whose clients write at an offset they
  // computed, so two writers may overwrite each other.
  virtual bool appends_are_atomic(const std::string& directory) = 0;
  virtual bool rename(const std::string& from, const std::string& to) = 0;
  virtual void remove(const std::string& path) = 0;
  virtual bool make_directories(const std::string& path) = 0;
  virtual bool exists(const std::string& path) = 0;
  virtual bool is_executable_file(const std::string& path) = 0;
  // Creates |path| only if it does not exist yet, holding |contents|.
  virtual bool create_exclusive(const std::string& path, const std::string& contents, bool& existed) = 0;
  virtual bool file_times(const std::string& path, FileTimes& times) = 0;
  virtual bool set_file_times(const std::string& path, const FileTimes& times) = 0;
  // Makes |link| a symbolic link to |target| unless it already is one.
  virtual bool ensure_symlink(const std::string& link, const std::string& target) = 0;
  // The absolute path with every link and "." or ".." resolved; empty when
  // the file does not exist.
  virtual std::string real_path(const std::string& path) = 0;
  virtual std::string current_directory() = 0;
  // This program's own file.
  virtual std::string self_path() = 0;
  virtual std::optional<std::string> environment(const char* name) = 0;
  // This machine's name; empty when it has none.
  virtual std::string host_name() = 0;

  // The system's words for the last failure.
  virtual std::string error_text() = 0;
  virtual void print_error(const std::string& text) = 0;
  virtual void print(const std::string& text) = 0;
};

Host& system_host();

}  // namespace vestrel::link
