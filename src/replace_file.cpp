#include "replace_file.h"

#include <vector>

namespace vestrel {

ReplacementFile::~ReplacementFile() {
  discard();
}

void ReplacementFile::discard() {
  if (handle_ != kNoFile) files_.close(handle_);
  handle_ = kNoFile;
  if (!created_.empty()) {
    files_.remove(created_);
    files_.unguard();
    created_.clear();
  }
}

bool ReplacementFile::failed(std::string_view step, const std::string& what) {
  return refused(step, what, files_.error_text());
}

bool ReplacementFile::refused(std::string_view step, const std::string& what, std::string_view why) {
  failure_.assign(step);
  failure_ += ' ';
  failure_ += what;
  failure_ += ": ";
  failure_ += why;
  return false;
}

// A link in a sticky directory that everyone may write (as /tmp) is
// followed only when it belongs to the user who follows it or to the
// directory's owner: anyone could have put it there to send the write
// elsewhere. Linux has this rule for open() (fs.protected_symlinks), but
// links are followed here and renamed over where they lead, so the rule is
// applied here too, whether or not the system applies it.
bool ReplacementFile::follows_link(const LinkHop& hop) {
  return !hop.directory_shared || hop.owner == files_.user() || hop.owner == hop.directory_owner;
}

bool ReplacementFile::open(const std::string& path) {
  return open_checked(path, nullptr);
}

bool ReplacementFile::open_unless_holding(const std::string& path, std::string_view contents) {
  return open_checked(path, &contents);
}

bool ReplacementFile::open_existing_in_place(FileKind kind) {
  in_place_ = true;
  return files_.open_in_place(target_, kind, handle_) == FileError::kNone || failed("open", target_);
}

bool ReplacementFile::create_in_place() {
  // Nothing was there: a failure removes the file made here.
  in_place_ = true;
  created_ = target_;
  files_.guard(created_.c_str());
  if (files_.create_exclusive(created_, handle_) == FileError::kNone) return true;
  files_.unguard();
  created_.clear();
  return failed("create", target_);
}

bool ReplacementFile::open_checked(const std::string& path, const std::string_view* unless_holding) {
  if (path.empty()) return refused("open", path, "the path is empty");
  if (files_.is_separator(path.back())) return refused("open", path, "the path names a directory");

  if (files_.inspect(path, old_) != FileError::kNone)
    return failed("inspect", path);  // e.g. a missing directory
  const bool exists = old_.kind != FileKind::kMissing;
  if (old_.kind == FileKind::kDirectory) return refused("open", path, "it is a directory");
  if (exists && old_.read_only) return refused("open", path, "the file is read-only");

  // The new file goes where the symbolic links, if any, lead.
  std::vector<LinkHop> hops;
  if (files_.resolve_links(path, target_, hops) != FileError::kNone) return failed("resolve", path);
  for (const LinkHop& hop : hops) {
    if (!follows_link(hop))
      return refused("follow link", hop.link, "another user's link in a sticky directory everyone may write");
  }
  if (old_.kind == FileKind::kOther) {
    // A device or a pipe (/dev/stdout, NUL): nothing to rename over. It is
    // opened by the name given, as the system's own links (/proc/self/fd/1)
    // lead to what a name cannot.
    target_ = path;
    return open_existing_in_place(FileKind::kOther);
  }
  if (target_.empty() || files_.is_separator(target_.back()))
    return refused("open", path, "the link leads to a directory that does not exist");

  if (unless_holding != nullptr && exists) {
    std::string held;
    if (files_.read_start(target_, unless_holding->size() + 1, held) == FileError::kNone &&
        held == *unless_holding) {
      unchanged_ = true;
      return true;
    }
  }

  const std::string stem = target_.substr(0, files_.directory_prefix_length(target_)) + ".vestrel-" +
                           std::to_string(files_.process_id()) + "-";
  std::string tried;
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    created_ = stem + std::to_string(attempt) + ".tmp";
    files_.guard(created_.c_str());
    const FileError error = files_.create_exclusive(created_, handle_);
    if (error == FileError::kNone) return true;
    files_.unguard();
    tried = std::move(created_);
    created_.clear();
    if (error == FileError::kExists) continue;
    // The directory takes no new file, but the file itself may be written;
    // or the target's path fits the system's limit but the temporary
    // file's longer one does not.
    const bool denied = error == FileError::kAccessDenied || error == FileError::kNotPermitted;
    if ((exists && denied) || error == FileError::kNameTooLong)
      return exists ? open_existing_in_place(FileKind::kRegular) : create_in_place();
    return failed("create", tried);
  }
  return failed("create", tried);
}

bool ReplacementFile::write_in_place(std::string_view contents) {
  const FileHandle handle = handle_;
  handle_ = kNoFile;
  bool ok = files_.write_all(handle, contents) == FileError::kNone || failed("write", target_);
  // An old file longer than the new one loses its tail only now that every
  // new byte is in.
  if (ok && old_.kind == FileKind::kRegular)
    ok = files_.truncate(handle, contents.size()) == FileError::kNone || failed("truncate", target_);
  if (files_.close(handle) != FileError::kNone && ok) ok = failed("close", target_);
  return ok;
}

bool ReplacementFile::commit(std::string_view contents) {
  if (unchanged_) return true;
  bool ok = true;
  if (in_place_) {
    ok = write_in_place(contents);
  } else {
    const FileHandle handle = handle_;
    handle_ = kNoFile;
    ok = files_.write_all(handle, contents) == FileError::kNone || failed("write", created_);
    if (ok && old_.kind == FileKind::kRegular)
      ok = files_.keep_attributes(handle, old_) == FileError::kNone || failed("set the mode of", created_);
    if (files_.close(handle) != FileError::kNone && ok) ok = failed("close", created_);
    const FileError error = ok ? files_.rename(created_, target_) : FileError::kNone;
    if (error == FileError::kNotPermitted && old_.kind == FileKind::kRegular) {
      // A sticky directory keeps another user's file in its place, though
      // the file itself may be writable: it is written in place instead.
      files_.remove(created_);
      files_.unguard();
      created_.clear();
      ok = open_existing_in_place(FileKind::kRegular) && write_in_place(contents);
    } else if (error != FileError::kNone) {
      ok = failed("rename", created_ + " -> " + target_);
    }
  }
  if (!ok) {
    discard();
    return false;
  }
  files_.unguard();
  created_.clear();
  return true;
}

}  // namespace vestrel
