// Replacing a file so that readers see the old content or the new, never a
// mix. The rules live here, once for every platform; the operations they
// use come from a FileSystem.
#pragma once

#include <string>
#include <string_view>

#include "file_system.h"

namespace vestrel {

// How many temporary names are tried before giving up. A name is taken only
// by a file left behind by an earlier process that had the same id.
constexpr int kTemporaryNameAttempts = 100;

// open() checks the target and creates a temporary file beside it, named
// ".vestrel-<pid>-<n>.tmp"; commit() writes the temporary file in full and
// renames it over the target. Until commit() succeeds the target keeps its
// old content, and the destructor removes the temporary file. A target that
// is not a regular file (a device, a pipe), whose directory does not allow
// a new file, or whose temporary file's path would be too long, is written
// in place instead.
class ReplacementFile {
 public:
  explicit ReplacementFile(FileSystem& files) : files_(files) {}
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile();

  // False if the target cannot be written: an empty path, a path ending in
  // a separator, a missing directory, a directory, a read-only file, no rights.
  bool open(const std::string& path);

  // False if any write, the close or the rename fails; the target is then
  // left as it was (unless it is written in place).
  bool commit(std::string_view contents);

 private:
  bool open_in_place(FileKind kind);
  void discard();

  FileSystem& files_;
  std::string target_;     // the file to replace, symbolic links followed
  std::string temporary_;  // empty when writing in place or when done
  FileInfo old_;           // the target as it was
  FileHandle handle_ = kNoFile;
};

}  // namespace vestrel
