// Replacing a file so that readers see the old content or the new, never a
// mix. The rules live here, once for every platform; the operations they
// use come from a FileSystem.
#pragma once

#include <string>
#include <string_view>

#include "os/file_system.h"

namespace vestrel {

// How many temporary names are tried before giving up. A name is taken only
// by a file left behind by an earlier process that had the same id.
constexpr int kTemporaryNameAttempts = 100;

// open() walks to the target's directory, holding each directory open,
// checks the target and creates a temporary file beside it, named
// ".vestrel-<pid>-<n>.tmp"; commit() writes the temporary file in full and
// renames it over the target. Until commit() succeeds the target keeps its
// old content, and the destructor removes the temporary file. Every step
// after the walk acts on the open directory and the name in it, and a file
// opened is the one that was checked, so a name swapped meanwhile makes the
// run fail rather than write elsewhere.
//
// A target that is not a regular file (a device, a pipe), whose directory
// does not allow a new file or does not let this user replace it (a sticky
// directory), or whose temporary file's path would be too long, is written
// in place instead: opened without a change, written from its first byte,
// then cut to the new length. A failure before the first byte is written
// leaves it as it was; a failure part-way through cannot be undone.
class ReplacementFile : private LinkJudge {
 public:
  explicit ReplacementFile(FileSystem& files) : files_(files) {}
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile();

  // False if the target cannot be written: an empty path, a path ending in
  // a separator, a missing directory, a directory, a read-only file, no
  // rights, a link that must not be followed (see may_follow()), a file
  // another user planted (see planted()), a pipe no one reads.
  bool open(const std::string& path);

  // As open(), but a regular file that already holds exactly |contents| is
  // left as it is: commit() then writes nothing, and the file keeps its
  // inode and modification time.
  bool open_unless_holding(const std::string& path, std::string_view contents);

  // False if any write, the truncation, the close or the rename fails; the
  // target is then left as it was (unless it is written in place).
  bool commit(std::string_view contents);

  // After a failure: the step that failed, what it acted on and why, as
  // "rename dir/.vestrel-41-0.tmp -> dir/id.h: Operation not permitted".
  const std::string& failure() const { return failure_; }

 private:
  bool open_checked(const std::string& path, const std::string_view* unless_holding);
  bool may_follow(const LinkHop& hop) override;
  bool planted(const FileInfo& file);
  bool open_existing_in_place();
  bool create_in_place();
  bool write_in_place(std::string_view contents);  // through handle_, which it closes
  bool failed(std::string_view step, const std::string& what);
  bool refused(std::string_view step, const std::string& what, std::string_view why);
  void discard();

  FileSystem& files_;
  Location where_;       // the target's directory, held open, and its name
  std::string target_;   // the target's path, symbolic links followed
  std::string created_;  // a file this run made in where_'s directory,
                         // removed on failure: the temporary file, or a
                         // missing target made in place
  LinkHop refused_;      // the link the walk was not let to follow
  bool in_place_ = false;
  bool unchanged_ = false;  // the target already holds the contents
  FileInfo old_;            // the target as it was
  FileHandle handle_ = kNoFile;
  std::string failure_;
};

}  // namespace vestrel
