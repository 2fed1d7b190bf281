// A file system in memory for the replacement rules' tests: directories,
// regular files, devices and symbolic links, '/' as the separator, faults
// set per operation, and a swap of names run between two steps, as another
// user could make it.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "os/file_system.h"

namespace vestrel::fake {

struct FakeEntry {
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
};

class FakeFileSystem final : public FileSystem {
 public:
  static constexpr unsigned long kPid = 4242;

  // The disk.
  std::map<std::string, FakeEntry> entries;

  // Faults.
  FileError create_error = FileError::kNone;  // every temporary file's create fails so
  std::size_t space = std::string::npos;      // bytes the disk takes before it is full
  FileError close_error = FileError::kNone;
  FileError rename_error = FileError::kNone;
  FileError truncate_error = FileError::kNone;
  std::int64_t uid = 1000;  // the user the run acts as
  // Run once, just before the first step named |swap_before| ("inspect",
  // "create", "open", "read" or "rename") does anything.
  std::string swap_before;
  std::function<void(FakeFileSystem&)> swap;

  // What happened.
  struct OpenFile {
    std::uint64_t inode = 0;  // the file or directory the handle is on
    std::size_t position = 0;
  };
  std::map<FileHandle, OpenFile> open_files;
  std::string guarded;  // the path an interrupt would remove
  int renames = 0;
  int writes = 0;
  int unguarded_creates = 0;  // temporary files created without the interrupt guard
  FileError last_error = FileError::kNone;

  void add_directory(const std::string& path) { entries[path].kind = FileKind::kDirectory; }
  void add_file(const std::string& path, std::string contents) {
    entries[path].contents = std::move(contents);
  }
  void add_link(const std::string& path, std::string target) { entries[path].link = std::move(target); }
  void add_device(const std::string& path) { entries[path].kind = FileKind::kOther; }

  // Moves |from|, and everything under it, to |to|, as rename() does.
  void move(const std::string& from, const std::string& to) {
    std::map<std::string, FakeEntry> moved;
    for (auto it = entries.begin(); it != entries.end();) {
      if (it->first == from || it->first.rfind(from + "/", 0) == 0) {
        number(it->second);
        moved[to + it->first.substr(from.size())] = std::move(it->second);
        it = entries.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& [path, e] : moved) entries[path] = std::move(e);
  }

  // Each entry as "path: what", one per line: a file's contents, "-> target"
  // for a link, "<dir>", "<device> what was written".
  std::string listing() const {
    std::string out;
    for (const auto& [path, e] : entries) {
      out += path + ": ";
      if (!e.link.empty())
        out += "-> " + e.link;
      else if (e.kind == FileKind::kDirectory)
        out += "<dir>";
      else if (e.kind == FileKind::kOther)
        out += "<device> " + e.contents;
      else
        out += e.contents;
      out += '\n';
    }
    return out;
  }

  FileError locate(const std::string& path, LinkJudge& judge, Location& where) override {
    where = Location();
    std::string resolved = path;
    for (int hop = 0;; ++hop) {
      const auto found = entries.find(resolved);
      if (found == entries.end() || found->second.link.empty()) break;
      if (hop == 8) return fail(FileError::kOther);
      const std::string directory = directory_of(resolved);
      LinkHop h;
      h.link = resolved;
      h.owner = found->second.owner;
      if (const auto d = entries.find(directory.empty() ? "." : directory); d != entries.end()) {
        h.directory_owner = d->second.owner;
        h.directory_shared = d->second.shared;
      }
      if (!judge.may_follow(h)) return FileError::kRefused;
      const std::string& link = found->second.link;
      resolved = normalised(
          link.front() == '/' ? link : resolved.substr(0, resolved.size() - name_of(resolved).size()) + link);
    }
    const std::string directory = directory_of(resolved);
    std::uint64_t inode = kCurrentDirectory;
    if (!directory.empty()) {
      const auto d = entries.find(directory);
      if (d == entries.end() || d->second.kind != FileKind::kDirectory) return fail(FileError::kOther);
      inode = number(d->second);
      where.directory_owner = d->second.owner;
      where.directory_shared = d->second.shared;
    }
    where.name = name_of(resolved);
    if (where.name.empty()) return fail(FileError::kOther);  // it names a directory
    where.directory_path = directory.empty() ? "" : directory + "/";
    where.directory = next_handle_++;
    open_files[where.directory] = OpenFile{inode, 0};
    return FileError::kNone;
  }

  FileError inspect(const Location& where, FileInfo& info) override {
    step("inspect");
    info = FileInfo();
    FakeEntry* e = at(where, where.name);
    if (e == nullptr) return FileError::kNone;
    info.kind = e->link.empty() ? e->kind : FileKind::kOther;  // the name itself
    info.read_only = e->read_only;
    info.mode = e->mode;
    info.owner = e->owner;
    info.group = e->group;
    info.inode = number(*e);
    info.device = e->device;
    return FileError::kNone;
  }

  std::int64_t user() override { return uid; }

  bool is_separator(char c) const override { return c == '/'; }

  unsigned long process_id() override { return kPid; }

  FileError create_exclusive(const Location& where, const std::string& name, FileHandle& handle) override {
    handle = kNoFile;
    if (guarded != path_in(where, name)) ++unguarded_creates;
    step("create");
    const std::string path = path_in(where, name);
    if (create_error != FileError::kNone && name.find(".vestrel-") != std::string::npos)
      return fail(create_error);
    if (path.empty()) return fail(FileError::kOther);  // the directory is gone
    if (entries.count(path) != 0) return fail(FileError::kExists);
    FakeEntry& e = entries[path];
    e.mode = 0644;  // 0666 less a umask of 022
    e.owner = e.group = 0;
    return open_handle(e, handle);
  }

  FileError open_in_place(const Location& where, FileHandle& handle, FileInfo& opened) override {
    step("open");
    handle = kNoFile;
    opened = FileInfo();
    FakeEntry* e = at(where, where.name);
    // Never through a link; a pipe no one reads refuses at once.
    if (e == nullptr) return fail(FileError::kNotFound);
    if (!e->link.empty() || e->no_reader || e->kind == FileKind::kDirectory) return fail(FileError::kOther);
    opened.kind = e->kind;
    opened.inode = number(*e);
    opened.device = e->device;
    return open_handle(*e, handle);
  }

  FileError read_start(const Location& where, std::size_t limit, std::string& contents,
                       FileInfo& opened) override {
    step("read");
    opened = FileInfo();
    FakeEntry* e = at(where, where.name);
    if (e == nullptr || !e->link.empty() || e->kind != FileKind::kRegular) return fail(FileError::kOther);
    opened.kind = e->kind;
    opened.inode = number(*e);
    opened.device = e->device;
    contents = e->contents.substr(0, limit);
    return FileError::kNone;
  }

  // Writes at the file's position: in place, the old bytes past what is
  // written stay until the file is truncated.
  FileError write_all(FileHandle handle, std::string_view data) override {
    ++writes;
    OpenFile& file = open_files.at(handle);
    FakeEntry& e = *by_inode(file.inode);
    const std::size_t room = space < data.size() ? space : data.size();
    if (e.kind == FileKind::kOther)
      e.contents.append(data.substr(0, room));
    else
      e.contents.replace(file.position, room, data.substr(0, room));
    file.position += room;
    space = space == std::string::npos ? space : space - room;
    return room == data.size() ? FileError::kNone : fail(FileError::kNoSpace);
  }

  FileError truncate(FileHandle handle, std::uint64_t length) override {
    if (truncate_error != FileError::kNone) return fail(truncate_error);
    by_inode(open_files.at(handle).inode)->contents.resize(static_cast<std::size_t>(length));
    return FileError::kNone;
  }

  FileError keep_attributes(FileHandle handle, const FileInfo& old) override {
    FakeEntry& e = *by_inode(open_files.at(handle).inode);
    e.mode = old.mode;
    e.owner = old.owner;
    e.group = old.group;
    return FileError::kNone;
  }

  FileError close(FileHandle handle) override {
    open_files.erase(handle);
    return close_error == FileError::kNone ? FileError::kNone : fail(close_error);
  }

  // Replaces whatever has the name, a link too, as rename() does.
  FileError rename(const Location& where, const std::string& from) override {
    step("rename");
    if (rename_error != FileError::kNone) return fail(rename_error);
    const std::string from_path = path_in(where, from);
    const std::string to_path = path_in(where, where.name);
    if (entries.count(from_path) == 0) return fail(FileError::kNotFound);
    ++renames;
    entries[to_path] = entries.at(from_path);
    entries.erase(from_path);
    return FileError::kNone;
  }

  void remove(const Location& where, const std::string& name) override {
    entries.erase(path_in(where, name));
  }

  // The kind of the last failure, in words a test can expect.
  std::string error_text() override {
    switch (last_error) {
      case FileError::kNone:
        return "no error";
      case FileError::kNotFound:
        return "not found";
      case FileError::kExists:
        return "exists";
      case FileError::kAccessDenied:
        return "access denied";
      case FileError::kNotPermitted:
        return "not permitted";
      case FileError::kNameTooLong:
        return "name too long";
      case FileError::kNoSpace:
        return "no space";
      case FileError::kRefused:
        return "refused";
      case FileError::kOther:
        break;
    }
    return "other";
  }

  void guard(const Location& where, const std::string& name) override { guarded = path_in(where, name); }
  void unguard() override { guarded.clear(); }

 private:
  static constexpr std::uint64_t kCurrentDirectory = 1;

  static std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
  }
  static std::string name_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
  }

  // |path| with "dir/../" pairs taken out.
  static std::string normalised(std::string path) {
    for (std::size_t up; (up = path.find("/../")) != std::string::npos;) {
      const std::size_t slash = path.rfind('/', up - 1);
      const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
      path.erase(start, up + 4 - start);
    }
    return path;
  }

  void step(const char* name) {
    if (swap && swap_before == name) {
      auto run = std::move(swap);
      swap = nullptr;
      run(*this);
    }
  }

  std::uint64_t number(FakeEntry& e) {
    if (e.inode == 0) e.inode = next_inode_++;
    return e.inode;
  }

  FakeEntry* by_inode(std::uint64_t inode) {
    for (auto& [path, e] : entries)
      if (e.inode == inode) return &e;
    return nullptr;
  }

  // The path that |name| in the directory |where| holds open has now,
  // wherever that directory went since; "" if it is gone.
  std::string path_in(const Location& where, const std::string& name) {
    const std::uint64_t inode = open_files.at(where.directory).inode;
    if (inode == kCurrentDirectory) return name;
    for (auto& [path, e] : entries)
      if (e.inode == inode) return path + "/" + name;
    return "";
  }

  FakeEntry* at(const Location& where, const std::string& name) {
    const std::string path = path_in(where, name);
    const auto found = entries.find(path);
    return path.empty() || found == entries.end() ? nullptr : &found->second;
  }

  FileError open_handle(FakeEntry& e, FileHandle& handle) {
    handle = next_handle_++;
    open_files[handle] = OpenFile{number(e), 0};
    return FileError::kNone;
  }

  FileError fail(FileError error) {
    last_error = error;
    return error;
  }

  FileHandle next_handle_ = 3;
  std::uint64_t next_inode_ = 2;
};

}  // namespace vestrel::fake
