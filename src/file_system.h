// The few file operations that replacing a file needs, behind an interface:
// each platform layer implements it on its own system calls, and the unit
// tests implement it in memory to drive every failure path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vestrel {

// Why an operation failed, in the terms the replacement rules act on.
enum class FileError {
  kNone,
  kNotFound,      // no such file (the directory above it exists)
  kExists,        // the name is taken
  kAccessDenied,  // no rights, a read-only file system, a sharing conflict
  kNameTooLong,   // the path exceeds the system's limit
  kNoSpace,       // the disk or a quota is full
  kOther,         // anything else: a missing directory, an I/O error, a loop
};

enum class FileKind {
  kMissing,    // nothing there yet
  kRegular,    // a file on disk, which can be renamed over
  kDirectory,  // never written
  kOther,      // a device, a pipe, a console: written in place
};

// What a path names, links followed.
struct FileInfo {
  FileKind kind = FileKind::kMissing;
  bool read_only = false;  // refused even where the user could force a write
  // Carried from the old file to the new one where the system has them.
  std::uint32_t mode = 0;  // permission bits
  std::int64_t owner = -1;
  std::int64_t group = -1;
};

// An open file: a descriptor or a handle, as the platform layer keeps it.
using FileHandle = std::intptr_t;
constexpr FileHandle kNoFile = -1;

class FileSystem {
 protected:
  // Never destroyed through this interface; the objects behind it need no
  // clean-up at exit.
  ~FileSystem() = default;

 public:
  // What |path| names, with symbolic links followed. kNone with kind
  // kMissing when nothing is there.
  virtual FileError inspect(const std::string& path, FileInfo& info) = 0;

  // The name of the file that |path| leads to through symbolic links (and,
  // on Windows, junctions); |path| itself when it is no link. A dangling
  // link names the file to create.
  virtual FileError resolve_links(const std::string& path, std::string& resolved) = 0;

  // Whether |c| separates directories in a path.
  virtual bool is_separator(char c) const = 0;

  // The length of the directory part of |path|, its last separator included
  // (0 for a bare name in the current directory).
  virtual std::size_t directory_prefix_length(std::string_view path) const = 0;

  // A number that tells this process from the others running now.
  virtual unsigned long process_id() = 0;

  // Creates |path|, which must not exist yet, for writing.
  virtual FileError create_exclusive(const std::string& path, FileHandle& handle) = 0;

  // Opens |path| for writing as it is: a device or pipe keeps what it is; a
  // file is created or emptied.
  virtual FileError open_in_place(const std::string& path, FileKind kind, FileHandle& handle) = 0;

  // Writes all of |data|, however many calls that takes.
  virtual FileError write_all(FileHandle handle, std::string_view data) = 0;

  // Gives the file the permission bits and, where the system allows it, the
  // owner and group of |old|.
  virtual FileError keep_attributes(FileHandle handle, const FileInfo& old) = 0;

  // Closes the file; a failure means what was written may be lost.
  virtual FileError close(FileHandle handle) = 0;

  // Moves |from| over |to| in one step: readers see the old file or the new.
  virtual FileError rename(const std::string& from, const std::string& to) = 0;

  virtual void remove(const std::string& path) = 0;

  // Until unguard(), an interrupt removes |path| before the process ends.
  // |path| must stay valid until then.
  virtual void guard(const char* path) = 0;
  virtual void unguard() = 0;
};

}  // namespace vestrel
