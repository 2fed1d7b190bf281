#include "replace_file.h"

namespace vestrel {
namespace {

// Whether two looks at a file saw the same one.
bool same_file(const FileInfo& a, const FileInfo& b) {
  return a.device == b.device && a.inode == b.inode;
}

}  // namespace

ReplacementFile::~ReplacementFile() {
  discard();
  if (where_.directory != kNoFile) files_.close(where_.directory);
}

void ReplacementFile::discard() {
  if (handle_ != kNoFile) files_.close(handle_);
  handle_ = kNoFile;
  if (!created_.empty()) {
    files_.remove(where_, created_);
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
bool ReplacementFile::may_follow(const LinkHop& hop) {
  if (!hop.directory_shared || hop.owner == files_.user() || hop.owner == hop.directory_owner) return true;
  refused_ = hop;
  return false;
}

// Likewise a file there: one that belongs to neither of them may have been
// put there by anyone, to be handed the header (their file, which they may
// change before the compile reads it) or to hold the run up (a pipe no one
// reads). Linux has this rule as fs.protected_regular and
// fs.protected_fifos; it is applied here whatever the system's settings.
bool ReplacementFile::planted(const FileInfo& file) {
  return where_.directory_shared && file.owner != files_.user() && file.owner != where_.directory_owner;
}

bool ReplacementFile::open(const std::string& path) {
  return open_checked(path, nullptr);
}

bool ReplacementFile::open_unless_holding(const std::string& path, std::string_view contents) {
  return open_checked(path, &contents);
}

bool ReplacementFile::open_existing_in_place() {
  in_place_ = true;
  FileInfo opened;
  if (files_.open_in_place(where_, handle_, opened) != FileError::kNone) return failed("open", target_);
  if (same_file(opened, old_)) return true;
  // Another file took the name between the check and the open.
  files_.close(handle_);
  handle_ = kNoFile;
  return refused("open", target_, "the file changed while it was being opened");
}

bool ReplacementFile::create_in_place() {
  // Nothing was there: a failure removes the file made here.
  in_place_ = true;
  created_ = where_.name;
  files_.guard(where_, created_);
  if (files_.create_exclusive(where_, created_, handle_) == FileError::kNone) return true;
  files_.unguard();
  created_.clear();
  return failed("create", target_);
}

bool ReplacementFile::open_checked(const std::string& path, const std::string_view* unless_holding) {
  if (path.empty()) return refused("open", path, "the path is empty");
  if (files_.is_separator(path.back())) return refused("open", path, "the path names a directory");

  // The new file goes where the symbolic links, if any, lead.
  if (const FileError error = files_.locate(path, *this, where_); error != FileError::kNone) {
    if (error == FileError::kRefused)
      return refused("follow link", refused_.link,
                     "another user's link in a sticky directory everyone may write");
    return failed("resolve", path);  // e.g. a missing directory
  }
  target_ = where_.path();
  if (files_.inspect(where_, old_) != FileError::kNone) return failed("inspect", target_);
  const bool exists = old_.kind != FileKind::kMissing;
  if (old_.kind == FileKind::kDirectory) return refused("open", path, "it is a directory");
  if (exists && planted(old_))
    return refused("open", target_, "another user's file in a sticky directory everyone may write");
  if (exists && old_.read_only) return refused("open", path, "the file is read-only");
  // A device or a pipe (/dev/stdout, NUL): nothing to rename over.
  if (old_.kind == FileKind::kOther) return open_existing_in_place();

  if (unless_holding != nullptr && exists) {
    std::string held;
    FileInfo read;
    if (files_.read_start(where_, unless_holding->size() + 1, held, read) == FileError::kNone &&
        same_file(read, old_) && held == *unless_holding) {
      unchanged_ = true;
      return true;
    }
  }

  const std::string stem = ".vestrel-" + std::to_string(files_.process_id()) + "-";
  std::string tried;
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    created_ = stem + std::to_string(attempt) + ".tmp";
    files_.guard(where_, created_);
    const FileError error = files_.create_exclusive(where_, created_, handle_);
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
      return exists ? open_existing_in_place() : create_in_place();
    return failed("create", where_.path(tried));
  }
  return failed("create", where_.path(tried));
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
    const std::string temporary = where_.path(created_);
    ok = files_.write_all(handle, contents) == FileError::kNone || failed("write", temporary);
    if (ok && old_.kind == FileKind::kRegular)
      ok = files_.keep_attributes(handle, old_) == FileError::kNone || failed("set the mode of", temporary);
    if (files_.close(handle) != FileError::kNone && ok) ok = failed("close", temporary);
    const FileError error = ok ? files_.rename(where_, created_) : FileError::kNone;
    if (error == FileError::kNotPermitted && old_.kind == FileKind::kRegular) {
      // A sticky directory keeps a file of its owner's in its place, though
      // the file itself may be writable: it is written in place instead.
      files_.remove(where_, created_);
      files_.unguard();
      created_.clear();
      ok = open_existing_in_place() && write_in_place(contents);
    } else if (error != FileError::kNone) {
      ok = failed("rename", temporary + " -> " + target_);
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
