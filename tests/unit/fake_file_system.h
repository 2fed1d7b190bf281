// A file system in memory for the replacement rules' tests: directories,
// regular files, devices and symbolic links, '/' as the separator, and
// faults set per operation.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "file_system.h"

namespace vestrel::fake {

struct FakeEntry {
  FileKind kind = FileKind::kRegular;
  std::string contents;  // for a device: everything written to it
  std::string link;      // non-empty: a symbolic link to this
  bool read_only = false;
  bool shared = false;  // a directory: sticky and writable by everyone
  std::uint32_t mode = 0644;
  std::int64_t owner = 1000;
  std::int64_t group = 1000;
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

  // What happened.
  struct OpenFile {
    std::string path;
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

  FileError inspect(const std::string& path, FileInfo& info) override {
    info = FileInfo();
    std::string name;
    std::vector<LinkHop> hops;
    if (const FileError error = resolve_links(path, name, hops); error != FileError::kNone) return error;
    if (!parent_exists(name)) return fail(FileError::kOther);
    const auto found = entries.find(name);
    if (found == entries.end()) return FileError::kNone;
    const FakeEntry& e = found->second;
    info.kind = e.kind;
    info.read_only = e.read_only;
    info.mode = e.mode;
    info.owner = e.owner;
    info.group = e.group;
    return FileError::kNone;
  }

  FileError resolve_links(const std::string& path, std::string& resolved,
                          std::vector<LinkHop>& hops) override {
    resolved = path;
    for (int hop = 0; hop < 8; ++hop) {
      const auto found = entries.find(resolved);
      if (found == entries.end() || found->second.link.empty()) return FileError::kNone;
      LinkHop h;
      h.link = resolved;
      h.owner = found->second.owner;
      const std::size_t length = directory_prefix_length(resolved);
      const auto directory = entries.find(length == 0 ? "." : resolved.substr(0, length - 1));
      if (directory != entries.end()) {
        h.directory_owner = directory->second.owner;
        h.directory_shared = directory->second.shared;
      }
      hops.push_back(h);
      const std::string& link = found->second.link;
      resolved = normalised(
          link.front() == '/' ? link : resolved.substr(0, directory_prefix_length(resolved)) + link);
    }
    return fail(FileError::kOther);
  }

  std::int64_t user() override { return uid; }

  bool is_separator(char c) const override { return c == '/'; }

  std::size_t directory_prefix_length(std::string_view path) const override {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? 0 : slash + 1;
  }

  unsigned long process_id() override { return kPid; }

  FileError create_exclusive(const std::string& path, FileHandle& handle) override {
    handle = kNoFile;
    if (guarded != path) ++unguarded_creates;
    if (create_error != FileError::kNone && path.find(".vestrel-") != std::string::npos)
      return fail(create_error);
    if (!parent_exists(path)) return fail(FileError::kOther);
    if (entries.count(path) != 0) return fail(FileError::kExists);
    FakeEntry& e = entries[path];
    e.mode = 0644;  // 0666 less a umask of 022
    e.owner = e.group = 0;
    return open_handle(path, handle);
  }

  FileError open_in_place(const std::string& path, FileKind kind, FileHandle& handle) override {
    handle = kNoFile;
    const auto found = entries.find(path);
    if (found == entries.end() || found->second.kind != kind) return fail(FileError::kOther);
    return open_handle(path, handle);
  }

  FileError read_start(const std::string& path, std::size_t limit, std::string& contents) override {
    const auto found = entries.find(path);
    if (found == entries.end() || found->second.kind != FileKind::kRegular) return fail(FileError::kOther);
    contents = found->second.contents.substr(0, limit);
    return FileError::kNone;
  }

  // Writes at the file's position: in place, the old bytes past what is
  // written stay until the file is truncated.
  FileError write_all(FileHandle handle, std::string_view data) override {
    ++writes;
    OpenFile& file = open_files.at(handle);
    FakeEntry& e = entries.at(file.path);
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
    entries.at(open_files.at(handle).path).contents.resize(static_cast<std::size_t>(length));
    return FileError::kNone;
  }

  FileError keep_attributes(FileHandle handle, const FileInfo& old) override {
    FakeEntry& e = entries.at(open_files.at(handle).path);
    e.mode = old.mode;
    e.owner = old.owner;
    e.group = old.group;
    return FileError::kNone;
  }

  FileError close(FileHandle handle) override {
    open_files.erase(handle);
    return close_error == FileError::kNone ? FileError::kNone : fail(close_error);
  }

  FileError rename(const std::string& from, const std::string& to) override {
    if (rename_error != FileError::kNone) return fail(rename_error);
    ++renames;
    entries[to] = entries.at(from);
    entries.erase(from);
    return FileError::kNone;
  }

  void remove(const std::string& path) override { entries.erase(path); }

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
      case FileError::kOther:
        break;
    }
    return "other";
  }

  void guard(const char* path) override { guarded = path; }
  void unguard() override { guarded.clear(); }

 private:
  // |path| with "dir/../" pairs taken out.
  static std::string normalised(std::string path) {
    for (std::size_t up; (up = path.find("/../")) != std::string::npos;) {
      const std::size_t slash = path.rfind('/', up - 1);
      const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
      path.erase(start, up + 4 - start);
    }
    return path;
  }

  bool parent_exists(const std::string& path) const {
    const std::size_t length = directory_prefix_length(path);
    if (length == 0) return true;
    const auto found = entries.find(path.substr(0, length - 1));
    return found != entries.end() && found->second.kind == FileKind::kDirectory;
  }

  FileError open_handle(const std::string& path, FileHandle& handle) {
    handle = next_handle_++;
    open_files[handle] = OpenFile{path, 0};
    return FileError::kNone;
  }

  FileError fail(FileError error) {
    last_error = error;
    return error;
  }

  FileHandle next_handle_ = 3;
};

}  // namespace vestrel::fake
