#include "replace_file.h"

namespace vestrel {

ReplacementFile::~ReplacementFile() {
  discard();
}

void ReplacementFile::discard() {
  if (handle_ != kNoFile) files_.close(handle_);
  handle_ = kNoFile;
  if (!temporary_.empty()) {
    files_.remove(temporary_);
    files_.unguard();
    temporary_.clear();
  }
}

bool ReplacementFile::open_in_place(FileKind kind) {
  return files_.open_in_place(target_, kind, handle_) == FileError::kNone;
}

bool ReplacementFile::open(const std::string& path) {
  const auto names_directory = [this](const std::string& p) {
    return p.empty() || files_.is_separator(p.back());
  };
  if (names_directory(path)) return false;

  if (files_.inspect(path, old_) != FileError::kNone) return false;  // e.g. a missing directory
  const bool exists = old_.kind != FileKind::kMissing;
  if (old_.kind == FileKind::kDirectory) return false;
  if (exists && old_.read_only) return false;
  if (old_.kind == FileKind::kOther) {
    // A device or a pipe (/dev/stdout, NUL): nothing to rename over.
    target_ = path;
    return open_in_place(FileKind::kOther);
  }
  // The new file goes where the symbolic links, if any, lead.
  if (files_.resolve_links(path, target_) != FileError::kNone) return false;
  if (names_directory(target_)) return false;  // a link to a directory that does not exist

  const std::string stem = target_.substr(0, files_.directory_prefix_length(target_)) + ".vestrel-" +
                           std::to_string(files_.process_id()) + "-";
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    temporary_ = stem + std::to_string(attempt) + ".tmp";
    files_.guard(temporary_.c_str());
    const FileError error = files_.create_exclusive(temporary_, handle_);
    if (error == FileError::kNone) return true;
    files_.unguard();
    temporary_.clear();
    if (error == FileError::kExists) continue;
    // The directory takes no new file, but the file itself may be written;
    // or the target's path fits the system's limit but the temporary
    // file's longer one does not.
    if ((exists && error == FileError::kAccessDenied) || error == FileError::kNameTooLong)
      return open_in_place(FileKind::kRegular);
    return false;
  }
  return false;
}

bool ReplacementFile::commit(std::string_view contents) {
  const FileHandle handle = handle_;
  handle_ = kNoFile;
  bool ok = files_.write_all(handle, contents) == FileError::kNone;
  if (ok && !temporary_.empty() && old_.kind == FileKind::kRegular)
    ok = files_.keep_attributes(handle, old_) == FileError::kNone;
  ok = files_.close(handle) == FileError::kNone && ok;
  if (ok && !temporary_.empty()) ok = files_.rename(temporary_, target_) == FileError::kNone;
  if (!ok) {
    discard();
    return false;
  }
  files_.unguard();
  temporary_.clear();
  return true;
}

}  // namespace vestrel
