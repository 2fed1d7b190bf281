/*
 * Keeps one disk, one set of environment variables and one list of started programs in memory, and
 * shows them to the code under test through three interfaces. Files works on handles, LinkHost on
 * paths and programs, IdSystem on paths, file status, programs and web pages. The three views hold
 * nothing but a reference to the FakeOs, so what one writes the others see, and faults and
 * counters are shared too. A handle carries an inode rather than a path, which lets a file or
 * directory be moved between two steps and still be found. Failures go through fail(), which
 * stores the kind that error texts are later made from.
 */
#include "fake_os.h"

#include "id/system.h"
#include "link/host.h"

namespace vestrel::fake {
namespace {

// The inodes of the directories that have no entry of their own.
constexpr std::uint64_t kCurrentDirectory = 1;
// path_in() compares with these two before it searches the entries, so no entry may carry either
// number: a directory numbered 2 would be taken for the root.
constexpr std::uint64_t kRootDirectory = 2;

// "a/b" gives "a", "/a" gives "/", and a bare "a" gives "", which stands for the current directory
// throughout.
std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A path that ends in a separator gives "", which locate() takes as the sign that a directory was
// named.
std::string name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// With an empty |name| this gives the prefix of what lies in the directory: "a" becomes "a/", "/"
// stays "/" and "" stays "".
std::string in_directory(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  return directory == "/" ? "/" + name : directory + "/" + name;
}

// |path| with "dir/../" pairs taken out.
std::string without_ups(std::string path) {
  // For "a/b/../c" the match is at 3 and the name before it starts at 2, so five characters go and
  // "a/c" is left. The search then starts again from the front, as taking out one pair can bring
  // another together.
  for (std::size_t up; (up = path.find("/../")) != std::string::npos;) {
    const std::size_t slash = path.rfind('/', up - 1);
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    path.erase(start, up + 4 - start);
  }
  return path;
}

// |path| with every ".", ".." and doubled separator resolved.
std::string clean(const std::string& path) {
  // Names are kept as a stack: "/a//b/./../c" pushes a and b, takes b off again and pushes c,
  // which gives "/a/c".
  std::vector<std::string> names;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string name = path.substr(start, end - start);
    if (name == "..") {
      // With nothing left to take off, ".." is dropped, so "/../a" is "/a" and a relative "../a"
      // is "a".
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != ".") {
      names.push_back(name);
    }
    start = end + 1;
  }
  // A relative path that cancels out, such as "a/..", comes back as "", the current directory.
  std::string out = path.empty() || path[0] != '/' ? "" : "/";
  for (std::size_t i = 0; i < names.size(); ++i) out += (i == 0 ? "" : "/") + names[i];
  return out;
}

}  // namespace

// The header tool's view: every step on handles, as the walk left them.
class FakeOs::Files final : public FileSystem {
 public:
  explicit Files(FakeOs& os) : os_(os) {}

  // Follows links on the last name one hop at a time, then opens a handle on the directory that
  // holds the final name. The later steps take that handle and a name, so they keep to this
  // directory even if its path comes to mean another one. |where| stays blank until the links are
  // done.
  FileError locate(const std::string& path, LinkJudge& judge, Location& where) override {
    where = Location();
    // Without a working directory the path is used as written; with one it is made absolute and
    // cleaned, to match absolute keys in the entries.
    std::string resolved = os_.cwd.empty() ? path : os_.absolute(path);
    for (int hop = 0;; ++hop) {
      const auto found = os_.entries.find(resolved);
      if (found == os_.entries.end() || found->second.link.empty()) break;
      // Eight links may be followed, at hops 0 to 7; a ninth is an error, which also ends a loop
      // of links.
      if (hop == 8) return error(FileError::kOther);
      const std::string directory = directory_of(resolved);
      LinkHop h;
      h.link = resolved;
      h.owner = found->second.owner;
      // The current directory can have an entry under "."; when the directory has no entry, the
      // hop keeps its default owner and shared flag.
      if (const auto d = os_.entries.find(directory.empty() ? "." : directory); d != os_.entries.end()) {
        h.directory_owner = d->second.owner;
        h.directory_shared = d->second.shared;
      }
      // The judge is asked before the link's target is used, once per hop. A refusal returns
      // without error(), so last_error is left as it was.
      if (!judge.may_follow(h)) return FileError::kRefused;
      const std::string& link = found->second.link;
      // A relative target takes the place of the last name: "d/l" pointing to "../f" becomes
      // "d/../f" and then "f". An absolute target replaces the whole path.
      resolved = without_ups(
          link.front() == '/' ? link : resolved.substr(0, resolved.size() - name_of(resolved).size()) + link);
    }
    const std::string directory = directory_of(resolved);
    // The current directory and the root need no entry, so they get the fixed numbers.
    std::uint64_t inode = directory.empty() ? kCurrentDirectory : kRootDirectory;
    if (!directory.empty() && directory != "/") {
      // A directory may be known just by the entries under it. It gets an entry of its own here,
      // because the handle needs an inode to hold; this has to come before the lookup.
      if (!os_.has(directory) && os_.is_directory(directory)) os_.add_directory(directory);
      const auto d = os_.entries.find(directory);
      // The directory itself must not be a link: the loop above follows links on the last name,
      // not those on the way to it.
      if (d == os_.entries.end() || d->second.kind != FileKind::kDirectory || !d->second.link.empty())
        return error(FileError::kOther);
      inode = os_.number(d->second);
      where.directory_owner = d->second.owner;
      where.directory_shared = d->second.shared;
    }
    where.name = name_of(resolved);
    if (where.name.empty()) return error(FileError::kOther);  // it names a directory
    where.directory_path = directory.empty() ? "" : in_directory(directory, "");
    where.directory = os_.next_handle_++;
    // Directory handles share the table and the numbering with file handles, so a test that looks
    // for handles left open sees both.
    os_.open_files[where.directory] = OpenFile{inode, 0};
    return FileError::kNone;
  }

  FileError inspect(const Location& where, FileInfo& info) override {
    // The swap runs before the lookup, so what is reported is the disk as the swap left it.
    step("inspect");
    info = FileInfo();
    Entry* e = at(where, where.name);
    // A name that is not there is no failure: the caller gets kNone and a default FileInfo.
    if (e == nullptr) return FileError::kNone;
    info.kind = e->link.empty() ? e->kind : FileKind::kOther;  // the name itself
    info.read_only = e->read_only;
    info.mode = e->mode;
    info.owner = e->owner;
    info.group = e->group;
    // Asking for the inode also assigns it, so a later open of the same entry reports the same
    // number and an entry swapped in can be told apart.
    info.inode = os_.number(*e);
    info.device = e->device;
    return FileError::kNone;
  }

  std::int64_t user() override { return os_.uid; }

  bool is_separator(char c) const override { return c == '/'; }

  unsigned long process_id() override { return kPid; }

  FileError create_exclusive(const Location& where, const std::string& name, FileHandle& handle) override {
    handle = kNoFile;
    // A missing guard is counted, not refused. guard() must have been given this same name first,
    // and the comparison is made before the swap can move the directory.
    if (os_.guarded != path_in(where, name)) ++os_.unguarded_creates;
    step("create");
    // Worked out again after the step, since the swap may have moved or removed the directory.
    const std::string path = path_in(where, name);
    // The fault is limited to names with this marker, so other files can still be created while it
    // is set.
    if (os_.create_error != FileError::kNone && name.find(".vestrel-") != std::string::npos)
      return error(os_.create_error);
    if (path.empty()) return error(FileError::kOther);  // the directory is gone
    if (os_.has(path)) return error(FileError::kExists);
    Entry& e = os_.entries[path];
    e.mode = 0644;  // 0666 less a umask of 022
    // The new file belongs to 0 until keep_attributes() copies the old owner and group, so a test
    // can see whether that was done.
    e.owner = e.group = 0;
    return open_handle(e, handle);
  }

  // Opens an existing file without cutting it. The handle starts at position 0, and old bytes stay
  // until they are overwritten or truncate() drops them.
  FileError open_in_place(const Location& where, FileHandle& handle, FileInfo& opened) override {
    step("open");
    handle = kNoFile;
    opened = FileInfo();
    Entry* e = at(where, where.name);
    // Never through a link; a pipe no one reads refuses at once.
    if (e == nullptr) return error(FileError::kNotFound);
    if (!e->link.empty() || e->no_reader || e->kind == FileKind::kDirectory) return error(FileError::kOther);
    opened.kind = e->kind;
    // Taken from the very entry the handle is on, so a caller can compare inode and device with
    // what inspect() gave and notice a swap between the two.
    opened.inode = os_.number(*e);
    opened.device = e->device;
    return open_handle(*e, handle);
  }

  // Reads at most |limit| bytes from the start and leaves no handle open. On failure |contents| is
  // untouched and |opened| is a default FileInfo.
  FileError read_start(const Location& where, std::size_t limit, std::string& contents,
                       FileInfo& opened) override {
    step("read");
    opened = FileInfo();
    Entry* e = at(where, where.name);
    if (e == nullptr || !e->link.empty() || e->kind != FileKind::kRegular) return error(FileError::kOther);
    if (e->read_error != FileError::kNone) return error(e->read_error);
    opened.kind = e->kind;
    opened.inode = os_.number(*e);
    opened.device = e->device;
    contents = e->contents.substr(0, limit);
    return FileError::kNone;
  }

  // Writes at the file's position: in place, the old bytes past what is
  // written stay until the file is truncated. A full disk takes what room
  // is left.
  FileError write_all(FileHandle handle, std::string_view data) override {
    ++os_.writes;
    OpenFile& file = os_.open_files.at(handle);
    // Looked up by inode at each write, so the handle still reaches the file after it was renamed.
    Entry& e = *os_.by_inode(file.inode);
    // With 3 bytes of space and 5 to write, the first 3 are stored, the position moves on by 3,
    // the space drops to 0 and the result is kNoSpace.
    const std::size_t room = os_.space < data.size() ? os_.space : data.size();
    if (e.kind == FileKind::kOther)
      e.contents.append(data.substr(0, room));
    else
      e.contents.replace(file.position, room, data.substr(0, room));
    file.position += room;
    // npos means a disk without limit, so it must not be counted down.
    if (os_.space != std::string::npos) os_.space -= room;
    return room == data.size() ? FileError::kNone : error(FileError::kNoSpace);
  }

  FileError truncate(FileHandle handle, std::uint64_t length) override {
    if (os_.truncate_error != FileError::kNone) return error(os_.truncate_error);
    // A length beyond the end pads the file with zero bytes. The handle's position does not
    // change.
    os_.by_inode(os_.open_files.at(handle).inode)->contents.resize(static_cast<std::size_t>(length));
    return FileError::kNone;
  }

  FileError keep_attributes(FileHandle handle, const FileInfo& old) override {
    // Mode, owner and group are the attributes carried over; the rest of |old| is ignored.
    Entry& e = *os_.by_inode(os_.open_files.at(handle).inode);
    e.mode = old.mode;
    e.owner = old.owner;
    e.group = old.group;
    return FileError::kNone;
  }

  FileError close(FileHandle handle) override {
    // The handle is gone even when an error is reported, so a failed close must not be tried
    // again: the handle would no longer be in the table.
    os_.open_files.erase(handle);
    return os_.close_error == FileError::kNone ? FileError::kNone : error(os_.close_error);
  }

  // Replaces whatever has the name, a link too, as rename() does.
  FileError rename(const Location& where, const std::string& from) override {
    step("rename");
    if (os_.rename_error != FileError::kNone) return error(os_.rename_error);
    // Both names are resolved through the same directory handle after the swap, so the file still
    // lands in the directory that was located.
    const std::string from_path = path_in(where, from);
    const std::string to_path = path_in(where, where.name);
    if (!os_.has(from_path)) return error(FileError::kNotFound);
    ++os_.renames;
    // The whole entry is copied, inode included, so the file keeps its identity under the new
    // name.
    os_.entries[to_path] = os_.entries.at(from_path);
    os_.entries.erase(from_path);
    return FileError::kNone;
  }

  void remove(const Location& where, const std::string& name) override {
    // A name that is not there is passed over without an error.
    os_.entries.erase(path_in(where, name));
  }

  std::string error_text() override { return words(os_.last_error); }

  // Stores the full path as it is at this moment; create_exclusive() compares it with the path it
  // is about to use.
  void guard(const Location& where, const std::string& name) override { os_.guarded = path_in(where, name); }
  void unguard() override { os_.guarded.clear(); }

 private:
  void step(const char* name) {
    if (os_.swap && os_.swap_before == name) {
      // Taken out and cleared before it runs, so it happens once, even if the swap itself calls a
      // step of the same name.
      auto run = std::move(os_.swap);
      os_.swap = nullptr;
      run(os_);
    }
  }

  // The path that |name| in the directory |where| holds open has now,
  // wherever that directory went since; "" if it is gone.
  std::string path_in(const Location& where, const std::string& name) {
    // The handle must still be open: at() throws for one that is not in the table.
    const std::uint64_t inode = os_.open_files.at(where.directory).inode;
    if (inode == kCurrentDirectory) return name;
    if (inode == kRootDirectory) return "/" + name;
    // Searched afresh at each call, as a moved directory keeps its inode but has a new key.
    for (auto& [path, e] : os_.entries)
      if (e.inode == inode) return path + "/" + name;
    return "";
  }

  Entry* at(const Location& where, const std::string& name) {
    const std::string path = path_in(where, name);
    const auto found = os_.entries.find(path);
    return path.empty() || found == os_.entries.end() ? nullptr : &found->second;
  }

  FileError open_handle(Entry& e, FileHandle& handle) {
    handle = os_.next_handle_++;
    // number() gives the entry an inode if it has none yet; without one the handle could not be
    // traced back to it.
    os_.open_files[handle] = OpenFile{os_.number(e), 0};
    return FileError::kNone;
  }

  // Records the failure for error_text() and hands the kind back, which FakeOs::fail() does not
  // do, as it returns false.
  FileError error(FileError kind) {
    os_.fail(kind);
    return kind;
  }

  FakeOs& os_;
};

// vestrel-link's view: paths, whole files, programs.
class FakeOs::LinkHost final : public link::Host {
 public:
  explicit LinkHost(FakeOs& os) : os_(os) {}

  // The program's standard output and error go to |output|, else to ours.
  std::optional<int> run(const std::vector<std::string>& argv, const std::string& directory,
                         std::string* output) override {
    Process process;
    process.argv = argv;
    process.directory = directory;
    std::string out;
    const std::optional<int> status = os_.run(std::move(process), out);
    // |output| is overwritten even when the program could not be started; it is then empty unless
    // the program wrote something before giving up.
    if (output != nullptr)
      *output = out;
    else
      os_.printed += out;
    return status;
  }

  // A real exec returns only when it failed. This one records the call, marked as an exec, and
  // always returns with an error set, so the code after it runs as well.
  void exec(const std::vector<std::string>& argv) override {
    Process process;
    process.argv = argv;
    process.exec = true;
    os_.runs.push_back(std::move(process));
    os_.fail(FileError::kOther);
  }

  bool read_file(const std::string& path, std::string& contents) override { return os_.read(path, contents); }
  std::unique_ptr<link::InputFile> open_input(const std::string& path) override {
    // The contents are copied at opening, so later changes to the file do not show in the input.
    std::string contents;
    return os_.read(path, contents) ? std::make_unique<link::MemoryInput>(std::move(contents)) : nullptr;
  }
  bool replace_file(const std::string& path, const std::string& contents) override {
    return os_.replace(path, contents);
  }
  bool append_file(const std::string& path, const std::string& contents) override {
    return os_.append(path, contents);
  }

  bool appends_are_atomic(const std::string&) override { return os_.atomic_appends; }

  bool rename(const std::string& from, const std::string& to) override {
    if (os_.rename_error != FileError::kNone) return os_.fail(os_.rename_error);
    // Neither name is followed: a link is renamed itself, and a link at the target is replaced
    // rather than written through.
    const std::string source = os_.absolute(from);
    const std::string target = os_.absolute(to);
    if (!os_.has(source)) return os_.fail(FileError::kNotFound);
    if (!os_.is_directory(directory_of(target))) return os_.fail(FileError::kNotFound);
    ++os_.renames;
    // The target's entry makes way first. move() then takes the source with what lies under it, so
    // renaming "a" to "b" turns "a/x" into "b/x".
    os_.entries.erase(target);
    os_.move(source, target);
    return true;
  }

  // Takes away the name itself, so a link goes and its target stays.
  void remove(const std::string& path) override { os_.entries.erase(os_.absolute(path)); }

  bool make_directories(const std::string& path) override { return os_.make_directories(path); }

  bool exists(const std::string& path) override {
    // The second test finds directories that have no entry and are known by what lies under them.
    return os_.find(path) != nullptr || os_.is_directory(os_.followed(path));
  }

  bool is_executable_file(const std::string& path) override {
    const Entry* e = os_.find(path);
    // One execute bit of the three is enough: 0755 passes and 0644 does not. Links are followed by
    // find().
    return e != nullptr && e->kind == FileKind::kRegular && (e->mode & 0111) != 0;
  }

  bool create_exclusive(const std::string& path, const std::string& contents, bool& existed) override {
    const std::string target = os_.absolute(path);
    // |existed| separates a name already taken from other failures, for which it is false.
    existed = os_.has(target) || os_.is_directory(target);
    if (existed) return os_.fail(FileError::kExists);
    if (!os_.is_directory(directory_of(target))) return os_.fail(FileError::kNotFound);
    // Space is taken before the entry is made, so a full disk leaves no empty file behind.
    if (!os_.take_space(contents.size())) return false;
    Entry& e = os_.entries[target];
    e.contents = contents;
    e.owner = e.group = os_.uid;
    return true;
  }

  bool file_times(const std::string& path, link::FileTimes& times) override {
    const Entry* e = os_.find(path);
    if (e == nullptr) return os_.fail(FileError::kNotFound);
    times.access_ns = e->accessed_ns;
    times.modify_ns = e->modified_ns;
    return true;
  }

  bool set_file_times(const std::string& path, const link::FileTimes& times) override {
    Entry* e = os_.find(path);
    if (e == nullptr) return os_.fail(FileError::kNotFound);
    e->accessed_ns = times.access_ns;
    e->modified_ns = times.modify_ns;
    return true;
  }

  bool ensure_symlink(const std::string& link, const std::string& target) override {
    const std::string path = os_.absolute(link);
    const auto found = os_.entries.find(path);
    // A link that already points to |target| is left alone; otherwise whatever has the name is
    // replaced, a regular file too.
    if (found != os_.entries.end() && !found->second.link.empty() && found->second.link == target)
      return true;
    // As symlink(2): a link to nothing cannot be made.
    if (target.empty() || !os_.is_directory(directory_of(path))) return os_.fail(FileError::kNotFound);
    Entry made;
    made.link = target;
    made.owner = made.group = os_.uid;
    os_.entries[path] = std::move(made);
    return true;
  }

  std::string real_path(const std::string& path) override {
    const std::string resolved = os_.followed(path);
    // Gives "" for a path that leads nowhere and for a loop of links, for which followed() returns
    // "".
    return !resolved.empty() && (os_.has(resolved) || os_.is_directory(resolved)) ? resolved : "";
  }

  std::string current_directory() override { return os_.cwd; }
  std::string self_path() override { return os_.self; }

  std::optional<std::string> environment(const char* name) override { return os_.variable(name); }

  std::string host_name() override { return os_.machine_name; }
  std::string error_text() override { return words(os_.last_error); }
  void print_error(const std::string& text) override { os_.errors += text; }
  void print(const std::string& text) override { os_.printed += text; }

 private:
  FakeOs& os_;
};

// vestrel-id's view: whole files and their status, directories, programs
// fed an input, the web.
class FakeOs::IdSystem final : public id::System {
 public:
  explicit IdSystem(FakeOs& os) : os_(os) {}

  std::unique_ptr<id::FileBytes> open_bytes(const std::string& path, std::string& error) override {
    std::string contents;
    if (!os_.read(path, contents)) {
      because(error);
      return nullptr;
    }
    // Counted under the path as the caller wrote it, and for the whole file at once; a Reader
    // counts what is read through it instead.
    os_.bytes_read[path] += contents.size();
    return std::make_unique<Bytes>(std::move(contents));
  }

  std::unique_ptr<id::FileReader> open_reader(const std::string& path, std::string& error) override {
    Entry* e = os_.find(path);
    std::string ignored;
    // The read is made for its checks and the error it records. Its bytes are not counted, as
    // nothing has been handed to the caller yet.
    if (e == nullptr || !os_.read(path, ignored)) {
      because(error);
      return nullptr;
    }
    return std::make_unique<Reader>(os_, path, os_.number(*e), e->contents.size());
  }

  // This one reports on what a link leads to, link_status() below on the link itself.
  id::FileStatus status(const std::string& path) override { return status_of(os_.followed(path)); }
  id::FileStatus link_status(const std::string& path) override { return status_of(os_.absolute(path)); }

  bool read_standard_input(std::string& contents, std::string&) override {
    contents = os_.standard_input;
    return true;
  }

  bool read_file(const std::string& path, std::string& contents, std::string& error) override {
    if (!os_.read(path, contents)) return because(error);
    os_.bytes_read[path] += contents.size();
    return true;
  }
  bool replace_file(const std::string& path, std::string_view contents, std::string& error) override {
    // because() fills in the error and returns false, so the expression is true on success and
    // otherwise false with a text.
    return os_.replace(path, contents) || because(error);
  }
  bool append_line(const std::string& path, std::string_view line, std::string& error) override {
    return os_.append(path, line) || because(error);
  }
  bool make_directories(const std::string& path, std::string& error) override {
    return os_.make_directories(path) || because(error);
  }

  // Each name once, a directory known only by what lies under it too.
  bool list_directory(const std::string& path, std::vector<std::string>& names, std::string& error) override {
    const std::string directory = os_.followed(path);
    if (directory.empty() || !os_.is_directory(directory)) {
      // Nothing at the path is kNotFound; something there that is not a directory is kOther.
      os_.fail(os_.find(path) == nullptr ? FileError::kNotFound : FileError::kOther);
      return because(error);
    }
    // The keys are sorted, so what lies under the directory is one run that starts at this prefix
    // and ends at the first key without it. Under "d/", the key "d/a/x" gives the name "a" even if
    // "d/a" has no entry.
    const std::string prefix = in_directory(directory, "");
    std::string last;
    for (auto it = os_.entries.lower_bound(prefix); it != os_.entries.end(); ++it) {
      if (it->first.compare(0, prefix.size(), prefix) != 0) break;
      const std::string rest = it->first.substr(prefix.size());
      const std::string name = rest.substr(0, rest.find('/'));
      if (name.empty() || name == last || (prefix.empty() && it->first[0] == '/')) continue;
      names.push_back(name);
      last = name;
    }
    return true;
  }

  std::string absolute_path(const std::string& path) override {
    const std::string resolved = os_.followed(path);
    // A path that leads nowhere, or round in a loop, comes back as it was given.
    return status_of(resolved).exists ? resolved : path;
  }

  std::optional<int> run(const std::vector<std::string>& argv, std::string_view input, std::string& output,
                         std::string& error) override {
    Process process;
    process.argv = argv;
    process.input = input;
    output.clear();
    const std::optional<int> status = os_.run(std::move(process), output);
    // The error is set just when the program could not be started, as in "tool: not found". A
    // program that ran and failed shows in the status instead.
    if (!status) error = (argv.empty() ? "" : argv[0] + ": ") + words(os_.last_error);
    return status;
  }

  id::HttpResult http_get(const std::string& url, long) override {
    id::HttpResult result;
    // Without HTTP the result carries an error text and its default outcome; with it, an address
    // that has no page is kMissing, with no error text.
    if (!os_.http) {
      result.error = "no HTTP";
      return result;
    }
    const auto page = os_.pages.find(url);
    if (page == os_.pages.end()) {
      result.outcome = id::HttpOutcome::kMissing;
      return result;
    }
    result.outcome = id::HttpOutcome::kOk;
    result.body = page->second;
    return result;
  }
  bool http_available() override { return os_.http; }

  std::optional<std::string> environment(const char* name) override { return os_.variable(name); }
  std::string host_name() override { return os_.machine_name; }
  std::int64_t now_seconds() override { return os_.now; }
  void print(std::string_view text) override { os_.printed += text; }
  void print_error(std::string_view text) override { os_.errors += text; }

 private:
  class Bytes final : public id::FileBytes {
   public:
    explicit Bytes(std::string contents) : contents_(std::move(contents)) {}
    // The view points into this object's own copy, so it lasts as long as the object does,
    // whatever happens to the file.
    std::string_view bytes() const override { return contents_; }

   private:
    std::string contents_;
  };

  // Reads what the file holds at the time, as a handle on it does: what
  // the file lost meanwhile is not there. One that is gone reads as empty.
  class Reader final : public id::FileReader {
   public:
    Reader(FakeOs& os, std::string path, std::uint64_t inode, std::uint64_t size)
        : os_(os), path_(std::move(path)), inode_(inode), size_(size) {}
    // The size at opening, which later changes to the file do not alter; read_at() can therefore
    // deliver less than this promises.
    std::uint64_t size() const override { return size_; }
    bool read_at(std::uint64_t offset, char* into, std::size_t size, std::size_t& got,
                 std::string& error) override {
      // Found by inode, not path: after replace() puts a new entry under the path, this reader
      // gets nothing rather than the new contents.
      const Entry* e = os_.by_inode(inode_);
      got = 0;
      if (e != nullptr && e->read_error != FileError::kNone) {
        os_.fail(e->read_error);
        error = words(os_.last_error);
        return false;
      }
      // A read at or past the end succeeds with |got| at 0. With 10 bytes in the file, asking for
      // 4 at offset 8 yields 2.
      if (e != nullptr && offset < e->contents.size())
        got = e->contents.copy(into, size, static_cast<std::size_t>(offset));
      os_.bytes_read[path_] += got;
      return true;
    }

   private:
    FakeOs& os_;
    std::string path_;
    std::uint64_t inode_;
    std::uint64_t size_;
  };

  bool because(std::string& error) {
    error = words(os_.last_error);
    return false;
  }

  // What |path| names, the name itself.
  id::FileStatus status_of(const std::string& path) {
    id::FileStatus status;
    // An empty path is what followed() returns for a loop, and it is reported as not existing.
    const auto found = path.empty() ? os_.entries.end() : os_.entries.find(path);
    if (found == os_.entries.end()) {
      // A directory without an entry exists but has no inode, size or time to report, so those
      // keep their defaults.
      status.exists = status.directory = !path.empty() && os_.is_directory(path);
      return status;
    }
    Entry& e = found->second;
    status.exists = true;
    status.symlink = !e.link.empty();
    // A link is neither a directory nor a regular file here, whatever its kind field says.
    status.directory = e.link.empty() && e.kind == FileKind::kDirectory;
    status.regular = e.link.empty() && e.kind == FileKind::kRegular;
    status.device = e.device;
    status.inode = os_.number(e);
    status.size = e.contents.size();
    status.modified_ns = static_cast<std::uint64_t>(e.modified_ns);
    return status;
  }

  FakeOs& os_;
};

// The views are made with a reference to this object, so it has to stay at one address for as long
// as they are used.
FakeOs::FakeOs()
    : files_(std::make_unique<Files>(*this)),
      link_host_(std::make_unique<LinkHost>(*this)),
      id_system_(std::make_unique<IdSystem>(*this)) {}
// Defined here, where the three view classes are complete: unique_ptr cannot delete a type that is
// just declared.
FakeOs::~FakeOs() = default;

FileSystem& FakeOs::file_system() {
  return *files_;
}
link::Host& FakeOs::link_host() {
  return *link_host_;
}
id::System& FakeOs::id_system() {
  return *id_system_;
}

std::optional<std::string> FakeOs::variable(const char* name) const {
  const auto found = env.find(name);
  if (found == env.end()) return std::nullopt;
  // A variable set to nothing comes back as "", distinct from nullopt for one that is not set.
  return found->second;
}

std::string FakeOs::contents(const std::string& path) const {
  // Looks up the exact key, with no links followed and no working directory added. A missing entry
  // and an empty file both give "".
  const auto found = entries.find(path);
  return found == entries.end() ? "" : found->second.contents;
}

const Process* FakeOs::ran(const std::string& program) const {
  // Finds the first run whose last name matches, so "/usr/bin/tool" counts as "tool". Programs
  // passed to exec() or not found are in |runs| as well.
  for (const Process& p : runs)
    if (!p.argv.empty() && name_of(p.argv[0]) == program) return &p;
  return nullptr;
}

void FakeOs::move(const std::string& from, const std::string& to) {
  // Collected apart and put back after the loop; inserted at once, a new key that also starts with
  // |from| could be met and moved again.
  std::map<std::string, Entry> moved;
  for (auto it = entries.begin(); it != entries.end();) {
    // The separator is part of the test, so moving "a" takes "a/x" along but not "ab".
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

std::string FakeOs::listing() const {
  std::string out;
  for (const auto& [path, e] : entries) {
    out += path + ": ";
    // Tested first, because a link's entry also has a kind, which would otherwise decide what is
    // printed.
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

std::string FakeOs::words(FileError error) {
  // There is no default case, so a compiler can warn when a new kind of error has no words here.
  switch (error) {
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

std::string FakeOs::absolute(const std::string& path) const {
  // Without a working directory a relative path stays relative, and the entries then need relative
  // keys to match.
  if (cwd.empty() || (!path.empty() && path[0] == '/')) return clean(path);
  return clean(cwd + "/" + path);
}

// Follows links where the whole path is the key of one. A link further up, as "l" in "l/x", is not
// resolved.
std::string FakeOs::followed(const std::string& path) const {
  std::string resolved = absolute(path);
  // The last round must find something other than a link, so a chain of seven links resolves and
  // one of eight gives "".
  for (int hop = 0; hop < 8; ++hop) {
    const auto found = entries.find(resolved);
    if (found == entries.end() || found->second.link.empty()) return resolved;
    const std::string& link = found->second.link;
    // A relative target counts from the link's own directory: "/a/l" pointing to "../b" becomes
    // "/a/../b" and then "/b".
    resolved = clean(link[0] == '/' ? link : in_directory(directory_of(resolved), link));
  }
  return "";  // a loop
}

bool FakeOs::is_directory(const std::string& path) const {
  // "" has to be accepted, as directory_of() gives it for a bare name in the current directory.
  if (path.empty() || path == "/") return true;
  const auto found = entries.find(path);
  if (found != entries.end()) {
    if (found->second.link.empty()) return found->second.kind == FileKind::kDirectory;
    // followed() ends on something that is not a link, so the call on its result goes no deeper.
    const std::string target = followed(path);
    return !target.empty() && target != path && is_directory(target);
  }
  // A path without an entry is a directory if some key lies under it: "d/x" alone makes "d" one.
  // The first key not before "d/" is enough to tell.
  const auto under = entries.lower_bound(path + "/");
  return under != entries.end() && under->first.compare(0, path.size() + 1, path + "/") == 0;
}

// Links are followed, so the entry returned is the target's and a change made through it lands
// there. Null if nothing is found.
Entry* FakeOs::find(const std::string& path) {
  const auto found = entries.find(followed(path));
  return found == entries.end() ? nullptr : &found->second;
}

std::uint64_t FakeOs::number(Entry& e) {
  // Zero means not yet numbered. Once given, a number stays with the entry, and open handles and
  // readers depend on that.
  if (e.inode == 0) e.inode = next_inode_++;
  return e.inode;
}

Entry* FakeOs::by_inode(std::uint64_t inode) {
  for (auto& [path, e] : entries)
    if (e.inode == inode) return &e;
  return nullptr;
}

// On failure |contents| is left as it was and last_error holds the reason.
bool FakeOs::read(const std::string& path, std::string& contents) {
  const Entry* e = find(path);
  if (e == nullptr) return fail(FileError::kNotFound);
  if (e->kind != FileKind::kRegular) return fail(FileError::kOther);
  if (e->read_error != FileError::kNone) return fail(e->read_error);
  contents = e->contents;
  return true;
}

// A temporary file beside |path|, then a rename over it: a new file.
bool FakeOs::replace(const std::string& path, std::string_view contents) {
  // Not followed: if |path| is a link, the link is replaced by a regular file and its target keeps
  // its contents.
  const std::string target = absolute(path);
  if (!is_directory(directory_of(target))) return fail(FileError::kNotFound);
  if (is_directory(target)) return fail(FileError::kOther);
  // The faults are tested in the order the steps would meet them, and the entries change after the
  // last one, so a failure leaves the old file whole.
  if (create_error != FileError::kNone) return fail(create_error);
  if (!take_space(contents.size())) return false;
  if (close_error != FileError::kNone) return fail(close_error);
  if (rename_error != FileError::kNone) return fail(rename_error);
  ++renames;
  // Starting from a blank entry drops the old file's mode, inode and times.
  Entry fresh;
  fresh.contents = contents;
  fresh.owner = fresh.group = uid;
  entries[target] = std::move(fresh);
  return true;
}

// One write: the whole of |contents| or nothing.
bool FakeOs::append(const std::string& path, std::string_view contents) {
  // Counted before the checks, so failed attempts are included.
  ++appends;
  // Followed, unlike in replace(): the text goes to the file a link points to, and the link stays.
  const std::string target = followed(path);
  if (!is_directory(directory_of(target))) return fail(FileError::kNotFound);
  const auto found = entries.find(target);
  if (found != entries.end() && found->second.read_only) return fail(FileError::kAccessDenied);
  if (found != entries.end() && found->second.kind != FileKind::kRegular) return fail(FileError::kOther);
  // With 3 bytes left, a line of 5 is refused, the file does not change and the 3 bytes remain.
  if (!take_space(contents.size())) return false;
  // Creates the file if there is none yet.
  entries[target].contents += contents;
  return true;
}

// Every missing directory on the way made, as "mkdir -p" does.
bool FakeOs::make_directories(const std::string& path) {
  const std::string target = absolute(path);
  // Starts at 1 so that a leading separator is not taken for the end of a name: "/a/b" is handled
  // as "/a" and then "/a/b".
  for (std::size_t end = 1; end <= target.size(); ++end) {
    if (end < target.size() && target[end] != '/') continue;
    const std::string directory = target.substr(0, end);
    if (is_directory(directory)) {
      // A directory known by its contents alone gets an entry, so that it outlasts them.
      if (!has(directory)) add_directory(directory);
      continue;
    }
    // Something that is not a directory has the name. Directories made before this point stay.
    if (has(directory)) return fail(FileError::kExists);
    add_directory(directory);
    entries[directory].mode = 0755;
    entries[directory].owner = entries[directory].group = uid;
  }
  return true;
}

// Takes the whole size or none of it, whereas Files::write_all() stores the part that fits.
bool FakeOs::take_space(std::size_t size) {
  if (space == std::string::npos) return true;
  if (size > space) return fail(FileError::kNoSpace);
  space -= size;
  return true;
}

bool FakeOs::fail(FileError error) {
  last_error = error;
  // Always false, so a bool function can record the error and return in one statement.
  return false;
}

std::optional<int> FakeOs::run(Process process, std::string& output) {
  // Recorded before the lookup, so a test can also see attempts to start a program that does not
  // exist.
  runs.push_back(process);
  // Matched by last name, so one registered program answers to any directory it is called from.
  const auto program = process.argv.empty() ? programs.end() : programs.find(name_of(process.argv[0]));
  if (program == programs.end()) {
    fail(FileError::kNotFound);
    return std::nullopt;
  }
  // The program gets this object and can change the disk as a real tool would. By returning
  // nullopt it acts as one that could not be started.
  const std::optional<int> status = program->second(*this, process, output);
  if (!status) fail(FileError::kNotFound);
  return status;
}

}  // namespace vestrel::fake
