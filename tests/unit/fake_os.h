// One machine in memory for the unit tests: files with their contents,
// modes, owners and times, directories, symbolic links and devices; the
// environment, the working directory and the user; programs that run as
// scripted callbacks; faults set per operation. Each program's view of the
// system is served over the same state, so a test sees in one place what a
// run left behind.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/file_system.h"

namespace vestrel::link {
class Host;
}
namespace vestrel::id {
class System;
}

namespace vestrel::fake {

struct Entry {
  FileKind kind = FileKind::kRegular;
  std::string contents;  // for a device: everything written to it
  std::string link;      // non-empty: a symbolic link to this
  bool read_only = false;
  bool shared = false;     // a directory: sticky and writable by everyone
  bool no_reader = false;  // a pipe no one reads: it cannot be opened
  std::uint32_t mode = 0644;
  std::int64_t owner = 1000;
  std::int64_t group = 1000;
  std::uint64_t inode = 0;  // given when the entry is first seen
  std::uint64_t device = 1;
  std::int64_t accessed_ns = 0;
  std::int64_t modified_ns = 0;
  FileError read_error = FileError::kNone;  // every read of it fails so
};

// A program started on the machine.
struct Process {
  std::vector<std::string> argv;
  std::string directory;  // where it runs; "" for the current directory
  std::string input;      // its standard input
  bool exec = false;      // the caller asked to become it (the fake cannot)
};

class FakeOs;

// What a program does when run: acts on the machine, writes |output|
// (standard output and error), returns its exit status or nothing when it
// cannot be started.
using Program = std::function<std::optional<int>(FakeOs& os, const Process& process, std::string& output)>;

class FakeOs {
 public:
  static constexpr unsigned long kPid = 4242;

  FakeOs();
  ~FakeOs();
  FakeOs(const FakeOs&) = delete;
  FakeOs& operator=(const FakeOs&) = delete;

  // The disk, by path as the tests name it. A relative path is relative to
  // |cwd|; with |cwd| empty it stays relative, a current directory with no
  // name. A directory exists as an entry, or where an entry lies under it.
  std::map<std::string, Entry> entries;
  std::string cwd;
  std::map<std::string, std::string> env;
  std::string machine_name = "builder";
  std::string self = "/usr/bin/vestrel-link";  // the running program's file
  std::int64_t uid = 1000;                     // the user the run acts as
  std::int64_t now = 1700000000;               // the clock, in seconds since 1970
  std::string standard_input;
  // The web: a URL's body; any other URL is missing. Without HTTP, none is
  // asked.
  std::map<std::string, std::string> pages;
  bool http = true;
  // Programs by the last name of argv[0]; any other cannot be started.
  std::map<std::string, Program> programs;

  // Faults.
  FileError create_error = FileError::kNone;  // every temporary file's create fails so
  std::size_t space = std::string::npos;      // bytes the disk takes before it is full
  FileError close_error = FileError::kNone;
  FileError rename_error = FileError::kNone;
  FileError truncate_error = FileError::kNone;
  bool atomic_appends = true;  // false: the ledger is on a network file system
  // Run once, just before the first file-system step named |swap_before|
  // ("inspect", "create", "open", "read" or "rename") does anything.
  std::string swap_before;
  std::function<void(FakeOs&)> swap;

  // What happened.
  struct OpenFile {
    std::uint64_t inode = 0;  // the file or directory the handle is on
    std::size_t position = 0;
  };
  std::map<FileHandle, OpenFile> open_files;
  std::vector<Process> runs;
  std::string printed;  // standard output
  std::string errors;   // standard error
  std::string guarded;  // the path an interrupt would remove
  int renames = 0;
  int writes = 0;
  int appends = 0;
  int unguarded_creates = 0;  // temporary files created without the interrupt guard
  // vestrel-id's reads of each file, by the path it opened: whole, or at
  // offsets.
  std::map<std::string, std::uint64_t> bytes_read;
  FileError last_error = FileError::kNone;

  // Each program's view of this machine.
  FileSystem& file_system();
  link::Host& link_host();
  id::System& id_system();

  void add_directory(const std::string& path) { entries[path].kind = FileKind::kDirectory; }
  void add_file(const std::string& path, std::string contents) {
    entries[path].contents = std::move(contents);
  }
  void add_link(const std::string& path, std::string target) { entries[path].link = std::move(target); }
  void add_device(const std::string& path) { entries[path].kind = FileKind::kOther; }
  // A regular file everyone may run.
  void add_executable(const std::string& path, std::string contents = "") {
    add_file(path, std::move(contents));
    entries[path].mode = 0755;
  }

  bool has(const std::string& path) const { return entries.count(path) != 0; }
  // The contents of |path|; empty when there is nothing.
  std::string contents(const std::string& path) const;
  // The first run of |program| (by its last name), or null.
  const Process* ran(const std::string& program) const;

  // Moves |from|, and everything under it, to |to|, as rename() does.
  void move(const std::string& from, const std::string& to);

  // Each entry as "path: what", one per line: a file's contents, "-> target"
  // for a link, "<dir>", "<device> what was written".
  std::string listing() const;

  // The kind of |error| in words a test can expect.
  static std::string words(FileError error);

 private:
  class Files;
  class LinkHost;
  class IdSystem;

  std::string absolute(const std::string& path) const;
  // |path| made absolute, a link it names followed, and the next, up to
  // eight; "" for a loop.
  std::string followed(const std::string& path) const;
  bool is_directory(const std::string& path) const;
  Entry* find(const std::string& path);
  std::optional<std::string> variable(const char* name) const;
  std::uint64_t number(Entry& e);
  Entry* by_inode(std::uint64_t inode);
  // The regular file at |path|'s contents, links followed; false with the
  // reason when there is none or it cannot be read.
  bool read(const std::string& path, std::string& contents);
  // A new file at |path| holding |contents|, or the reason it cannot be.
  bool replace(const std::string& path, std::string_view contents);
  bool append(const std::string& path, std::string_view contents);
  bool make_directories(const std::string& path);
  // Takes |size| bytes of the free space; false with kNoSpace when full.
  bool take_space(std::size_t size);
  bool fail(FileError error);
  std::optional<int> run(Process process, std::string& output);

  std::unique_ptr<Files> files_;
  std::unique_ptr<LinkHost> link_host_;
  std::unique_ptr<IdSystem> id_system_;
  std::uint64_t next_inode_ = 3;  // 1 and 2: the current and the root directory
  FileHandle next_handle_ = 3;
};

}  // namespace vestrel::fake
