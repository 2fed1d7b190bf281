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
  kRefused,       // a link on the way that the judge would not follow
  kOther,         // anything else: a missing directory, an I/O error, a loop
};

enum class FileKind {
  kMissing,    // nothing there yet
  kRegular,    // a file on disk, which can be renamed over
  kDirectory,  // never written
  kOther,      // a device, a pipe, a console: written in place
};

// What a name in a directory is, the name itself (a link there is not
// followed, and counts as kOther).
struct FileInfo {
  FileKind kind = FileKind::kMissing;
  bool read_only = false;  // refused even where the user could force a write
  // Carried from the old file to the new one where the system has them.
  std::uint32_t mode = 0;  // permission bits
  std::int64_t owner = -1;
  std::int64_t group = -1;
  // Which file it is: what was checked must be what is opened. Zero where
  // the system cannot tell.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// A symbolic link met on the way to a file, and the directory that holds it.
struct LinkHop {
  std::string link;  // the link's own path
  std::int64_t owner = -1;
  std::int64_t directory_owner = -1;
  bool directory_shared = false;  // sticky and writable by everyone, as /tmp is
};

// Decides, before a link is followed, whether it may be.
class LinkJudge {
 protected:
  ~LinkJudge() = default;

 public:
  virtual bool may_follow(const LinkHop& hop) = 0;
};

// An open file or directory: a descriptor or a handle, as the platform layer
// keeps it.
using FileHandle = std::intptr_t;
constexpr FileHandle kNoFile = -1;

// Where a file is: its directory, held open, and its name there. Every step
// after the walk acts on these, never on a path, so a name swapped on the
// way cannot send it elsewhere.
struct Location {
  FileHandle directory = kNoFile;
  std::string directory_path;  // as walked, with its separator ("" for the
                               // current directory): for messages
  std::string name;
  std::int64_t directory_owner = -1;
  bool directory_shared = false;  // sticky and writable by everyone, as /tmp is
  // The name is the system's own link to something without a path (a pipe
  // or a terminal behind /dev/stdout): it is opened through the link.
  bool system_link = false;

  std::string path(std::string_view other_name) const { return directory_path + std::string(other_name); }
  std::string path() const { return directory_path + name; }
};

class FileSystem {
 protected:
  // Never destroyed through this interface; the objects behind it need no
  // clean-up at exit.
  ~FileSystem() = default;

 public:
  // Walks |path| one name at a time, each directory opened relative to the
  // one before, and opens the directory that holds the file it names. A
  // symbolic link on the way, also the last name, is put to |judge| before
  // it is followed; kRefused if the judge says no. |where.directory| must
  // be closed with close().
  virtual FileError locate(const std::string& path, LinkJudge& judge, Location& where) = 0;

  // What |where| names (the name itself, not what a link there leads to).
  // kNone with kind kMissing when nothing is there.
  virtual FileError inspect(const Location& where, FileInfo& info) = 0;

  // The user the run acts as (the effective one), or -1 where the system
  // has no such number.
  virtual std::int64_t user() = 0;

  // Whether |c| separates directories in a path.
  virtual bool is_separator(char c) const = 0;

  // A number that tells this process from the others running now.
  virtual unsigned long process_id() = 0;

  // Creates |name| in |where|'s directory, which must not exist yet, for
  // writing.
  virtual FileError create_exclusive(const Location& where, const std::string& name, FileHandle& handle) = 0;

  // Opens the existing file at |where| for writing and changes nothing yet:
  // a file keeps every byte until it is written and truncated. Never
  // follows a link (but a system link), never waits for a reader; |opened|
  // tells which file the handle is on.
  virtual FileError open_in_place(const Location& where, FileHandle& handle, FileInfo& opened) = 0;

  // Reads at most |limit| bytes from the start of the regular file at
  // |where|; |opened| tells which file was read.
  virtual FileError read_start(const Location& where, std::size_t limit, std::string& contents,
                               FileInfo& opened) = 0;

  // Writes all of |data|, however many calls that takes.
  virtual FileError write_all(FileHandle handle, std::string_view data) = 0;

  // Cuts the file off at |length| bytes.
  virtual FileError truncate(FileHandle handle, std::uint64_t length) = 0;

  // Gives the file the permission bits and, where the system allows it, the
  // owner and group of |old|.
  virtual FileError keep_attributes(FileHandle handle, const FileInfo& old) = 0;

  // Closes a file or a directory; a failure means what was written may be
  // lost.
  virtual FileError close(FileHandle handle) = 0;

  // Moves |from|, in |where|'s directory, over |where|'s name in one step:
  // readers see the old file or the new.
  virtual FileError rename(const Location& where, const std::string& from) = 0;

  virtual void remove(const Location& where, const std::string& name) = 0;

  // The system's own words for why the last operation that failed did.
  virtual std::string error_text() = 0;

  // Until unguard(), an interrupt removes |name| from |where|'s directory
  // before the process ends. Both must stay valid until then.
  virtual void guard(const Location& where, const std::string& name) = 0;
  virtual void unguard() = 0;
};

}  // namespace vestrel
