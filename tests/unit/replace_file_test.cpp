// The replacement rules driven through an in-memory file system, one row per
// situation: what open() and commit() report, what is on the disk after,
// and that no temporary file is left behind or was created unguarded.
#include "replace_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "fake_file_system.h"

namespace vestrel {
namespace {

using fake::FakeEntry;
using fake::FakeFileSystem;

constexpr char kNew[] = "new header";

std::string temporary_name(int attempt) {
  return "dir/.vestrel-" + std::to_string(FakeFileSystem::kPid) + "-" + std::to_string(attempt) + ".tmp";
}

// dir/ holding id.h ("old"), as before every row.
void standard_disk(FakeFileSystem& fs) {
  fs.add_directory("dir");
  fs.add_file("dir/id.h", "old");
}

struct Row {
  const char* name;
  std::function<void(FakeFileSystem&)> setup;  // on top of the standard disk
  std::string path;
  bool opens;
  bool commits;
  std::string listing;  // the whole disk after
  int renames;
};

TEST(ReplacementFile, Table) {
  // The listing of dir/ holding the first |stale| temporary names, left by
  // earlier runs, and id.h.
  const auto stale_listing = [](int stale, const std::string& id_h) {
    std::map<std::string, std::string> lines = {{"dir", "<dir>"}, {"dir/id.h", id_h}};
    for (int i = 0; i < stale; ++i) lines[temporary_name(i)] = "stale";
    std::string out;
    for (const auto& [path, what] : lines) out += path + ": " + what + "\n";
    return out;
  };
  const auto with_stale = [](int count) {
    return [count](FakeFileSystem& fs) {
      for (int i = 0; i < count; ++i) fs.add_file(temporary_name(i), "stale");
    };
  };
  const auto none = [](FakeFileSystem&) {};

  const Row rows[] = {
      {"replaces an existing file", none, "dir/id.h", true, true, "dir: <dir>\ndir/id.h: new header\n", 1},
      {"creates a new file", none, "dir/new.h", true, true,
       "dir: <dir>\ndir/id.h: old\ndir/new.h: new header\n", 1},
      {"a bare name in the current directory", [](FakeFileSystem& fs) { fs.add_file("top.h", "old"); },
       "top.h", true, true, "dir: <dir>\ndir/id.h: old\ntop.h: new header\n", 1},
      {"create denied: the existing target is written in place",
       [](FakeFileSystem& fs) { fs.create_error = FileError::kAccessDenied; }, "dir/id.h", true, true,
       "dir: <dir>\ndir/id.h: new header\n", 0},
      {"create denied and no target: refused",
       [](FakeFileSystem& fs) { fs.create_error = FileError::kAccessDenied; }, "dir/new.h", false, false,
       "dir: <dir>\ndir/id.h: old\n", 0},
      {"create fails, disk full: refused", [](FakeFileSystem& fs) { fs.create_error = FileError::kNoSpace; },
       "dir/id.h", false, false, "dir: <dir>\ndir/id.h: old\n", 0},
      {"temporary name too long: written in place",
       [](FakeFileSystem& fs) { fs.create_error = FileError::kNameTooLong; }, "dir/id.h", true, true,
       "dir: <dir>\ndir/id.h: new header\n", 0},
      {"temporary name too long and no target: created in place",
       [](FakeFileSystem& fs) { fs.create_error = FileError::kNameTooLong; }, "dir/new.h", true, true,
       "dir: <dir>\ndir/id.h: old\ndir/new.h: new header\n", 0},
      {"every temporary name taken: refused, the stale files kept", with_stale(kTemporaryNameAttempts),
       "dir/id.h", false, false, stale_listing(kTemporaryNameAttempts, "old"), 0},
      {"all but the last temporary name taken", with_stale(kTemporaryNameAttempts - 1), "dir/id.h", true,
       true, stale_listing(kTemporaryNameAttempts - 1, kNew), 1},
      {"write fails part-way", [](FakeFileSystem& fs) { fs.space = 4; }, "dir/id.h", true, false,
       "dir: <dir>\ndir/id.h: old\n", 0},
      {"close fails", [](FakeFileSystem& fs) { fs.close_error = FileError::kNoSpace; }, "dir/id.h", true,
       false, "dir: <dir>\ndir/id.h: old\n", 0},
      {"rename fails", [](FakeFileSystem& fs) { fs.rename_error = FileError::kAccessDenied; }, "dir/id.h",
       true, false, "dir: <dir>\ndir/id.h: old\n", 0},
      {"a device is written in place", [](FakeFileSystem& fs) { fs.add_device("dev"); }, "dev", true, true,
       "dev: <device> new header\ndir: <dir>\ndir/id.h: old\n", 0},
      {"a link is followed and stays", [](FakeFileSystem& fs) { fs.add_link("dir/link.h", "id.h"); },
       "dir/link.h", true, true, "dir: <dir>\ndir/id.h: new header\ndir/link.h: -> id.h\n", 1},
      {"a link upwards is read from its own directory",
       [](FakeFileSystem& fs) {
         fs.add_directory("dir/sub");
         fs.add_link("dir/sub/link.h", "../id.h");
       },
       "dir/sub/link.h", true, true,
       "dir: <dir>\ndir/id.h: new header\ndir/sub: <dir>\ndir/sub/link.h: -> ../id.h\n", 1},
      {"a dangling link names the file to create",
       [](FakeFileSystem& fs) { fs.add_link("dir/link.h", "made.h"); }, "dir/link.h", true, true,
       "dir: <dir>\ndir/id.h: old\ndir/link.h: -> made.h\ndir/made.h: new header\n", 1},
      {"a link to a name ending in a separator: refused",
       [](FakeFileSystem& fs) { fs.add_link("dir/l", "nowhere/"); }, "dir/l", false, false,
       "dir: <dir>\ndir/id.h: old\ndir/l: -> nowhere/\n", 0},
      {"read-only: refused", [](FakeFileSystem& fs) { fs.entries["dir/id.h"].read_only = true; }, "dir/id.h",
       false, false, "dir: <dir>\ndir/id.h: old\n", 0},
      {"a directory: refused", none, "dir", false, false, "dir: <dir>\ndir/id.h: old\n", 0},
      {"a missing directory: refused", none, "nodir/id.h", false, false, "dir: <dir>\ndir/id.h: old\n", 0},
      {"an empty path: refused", none, "", false, false, "dir: <dir>\ndir/id.h: old\n", 0},
      {"a trailing separator: refused", none, "dir/id.h/", false, false, "dir: <dir>\ndir/id.h: old\n", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeFileSystem fs;
    standard_disk(fs);
    row.setup(fs);
    {
      ReplacementFile file(fs);
      const bool opened = file.open(row.path);
      EXPECT_EQ(opened, row.opens);
      if (opened) {
        EXPECT_EQ(file.commit(kNew), row.commits);
      }
    }
    EXPECT_EQ(fs.listing(), row.listing);
    EXPECT_EQ(fs.renames, row.renames);
    EXPECT_TRUE(fs.open_files.empty()) << "a file left open";
    EXPECT_EQ(fs.guarded, "") << "the interrupt guard left on";
    EXPECT_EQ(fs.unguarded_creates, 0) << "a temporary file created before its guard";
  }
}

TEST(ReplacementFile, DroppedBeforeCommitLeavesTheTargetAndNoTemporary) {
  FakeFileSystem fs;
  standard_disk(fs);
  {
    ReplacementFile file(fs);
    ASSERT_TRUE(file.open("dir/id.h"));
    EXPECT_EQ(fs.guarded, temporary_name(0));
    EXPECT_EQ(fs.entries.count(temporary_name(0)), 1u);
  }
  EXPECT_EQ(fs.listing(), "dir: <dir>\ndir/id.h: old\n");
  EXPECT_EQ(fs.guarded, "");
}

TEST(ReplacementFile, KeepsModeOwnerAndGroupOfTheFileItReplaces) {
  FakeFileSystem fs;
  standard_disk(fs);
  FakeEntry& old = fs.entries["dir/id.h"];
  old.mode = 0640;
  old.owner = 1234;
  old.group = 567;
  ReplacementFile file(fs);
  ASSERT_TRUE(file.open("dir/id.h"));
  ASSERT_TRUE(file.commit(kNew));
  const FakeEntry& now = fs.entries.at("dir/id.h");
  EXPECT_EQ(now.mode, 0640u);
  EXPECT_EQ(now.owner, 1234);
  EXPECT_EQ(now.group, 567);
}

}  // namespace
}  // namespace vestrel
