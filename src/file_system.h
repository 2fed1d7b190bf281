// The few file operations that replacing a file needs, behind an interface:
// each platform layer implements it on its own system calls, and the unit
// tests implement it in memory to drive every failure path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vestrel {

// Why an operation failed, in the terms the replacement rules act on.
enum class FileError {
  kNone,
  kNotFound,      // no such file (the directory above it exists)
  kExists,        // the name is taken
  kAccessDenied,  // no rights, a read-only file system, a sharing conflict
  kNotPermitted,  // not allowed on this file whatever its rights: a sticky
                  // directory keeps another user's file from being replaced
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

// A symbolic link met on the way to a file, and the directory that holds it.
struct LinkHop {
  std::string link;  // the link's own path
  std::int64_t owner = -1;
  std::int64_t directory_owner = -1;
  bool directory_shared = false;  // sticky and writable by everyone, as /tmp is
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
  // link names the file to create. Each link followed on the way, those
  // naming directories too, is added to |hops| where the system can tell.
  virtual FileError resolve_links(const std::string& path, std::string& resolved,
                                  std::vector<LinkHop>& hops) = 0;

  // The user the run acts as (the effective one), or -1 where the system
  // has no such number.
  virtual std::int64_t user() = 0;

  // Whether |c| separates directories in a path.
  virtual bool is_separator(char c) const = 0;

  // The length of the directory part of |path|, its last separator included
  // (0 for a bare name in the current directory).
  virtual std::size_t directory_prefix_length(std::string_view path) const = 0;

  // A number that tells this process from the others running now.
  virtual unsigned long process_id() = 0;

  // Creates |path|, which must not exist yet, for writing.
  virtual FileError create_exclusive(const std::string& path, FileHandle& handle) = 0;

  // Opens the existing |path| for writing and changes nothing yet: a file
  // keeps every byte until it is written and truncated.
  virtual FileError open_in_place(const std::string& path, FileKind kind, FileHandle& handle) = 0;

  // Reads at most |limit| bytes from the start of the regular file |path|.
  virtual FileError read_start(const std::string& path, std::size_t limit, std::string& contents) = 0;

  // Writes all of |data|, however many calls that takes.
  virtual FileError write_all(FileHandle handle, std::string_view data) = 0;

  // Cuts the file off at |length| bytes.
  virtual FileError truncate(FileHandle handle, std::uint64_t length) = 0;

  // Gives the file the permission bits and, where the system allows it, the
  // owner and group of |old|.
  virtual FileError keep_attributes(FileHandle handle, const FileInfo& old) = 0;

  // Closes the file; a failure means what was written may be lost.
  virtual FileError close(FileHandle handle) = 0;

  // Moves |from| over |to| in one step: readers see the old file or the new.
  virtual FileError rename(const std::string& from, const std::string& to) = 0;

  virtual void remove(const std::string& path) = 0;

  // The system's own words for why the last operation that failed did.
  virtual std::string error_text() = 0;

  // Until unguard(), an interrupt removes |path| before the process ends.
  // |path| must stay valid until then.
  virtual void guard(const char* path) = 0;
  virtual void unguard() = 0;
};

}  // namespace vestrel
