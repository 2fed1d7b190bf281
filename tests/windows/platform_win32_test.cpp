// Checks of the Windows platform layer: a file opened by its name is told
// apart from the one inspected there before, so a swap in between is seen.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "os/platform.h"

namespace vestrel {
namespace {

namespace fs = std::filesystem;

// Agrees to each link it is asked about, so locate() is never turned down by the judge.
struct FollowAll final : LinkJudge {
  bool may_follow(const LinkHop& /*hop*/) override { return true; }
};

void write_file(const fs::path& path, const std::string& text) {
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // the caller goes on.
  std::ofstream(path, std::ios::binary) << text;
}

class Win32Files : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    directory_ = fs::temp_directory_path() / (std::string("vestrel-win32-") + test->name());
    // Clears what an interrupted earlier run may have left under the same test name.
    fs::remove_all(directory_);
    fs::create_directories(directory_);
  }
  void TearDown() override { fs::remove_all(directory_); }

  Location locate(const std::string& path) {
    Location where;
    FollowAll judge;
    // EXPECT and not ASSERT, because ASSERT can only be used in functions returning void.
    EXPECT_EQ(files_.locate(path, judge, where), FileError::kNone);
    return where;
  }

  FileSystem& files_ = platform::file_system();
  fs::path directory_;
};

// Both numbers are needed, since an inode identifies a file only within its device.
bool same_file(const FileInfo& a, const FileInfo& b) {
  return a.device == b.device && a.inode == b.inode;
}

TEST_F(Win32Files, OpeningTellsWhichFileWasOpened) {
  write_file(directory_ / "id.h", "old");
  write_file(directory_ / "other.h", "other");
  const Location where = locate((directory_ / "id.h").string());
  FileInfo inspected;
  ASSERT_EQ(files_.inspect(where, inspected), FileError::kNone);
  EXPECT_EQ(inspected.kind, FileKind::kRegular);
  // A zero here would make the comparisons below meaningless, as two files without an identity
  // could look the same.
  EXPECT_NE(inspected.inode, 0u);

  FileHandle handle = kNoFile;
  FileInfo opened;
  ASSERT_EQ(files_.open_in_place(where, handle, opened), FileError::kNone);
  EXPECT_TRUE(same_file(opened, inspected));
  // Closed before the rename, because Windows can refuse to replace a file that is still open.
  EXPECT_EQ(files_.close(handle), FileError::kNone);

  // Another file takes the name between the look and the open.
  fs::rename(directory_ / "other.h", directory_ / "id.h");
  // Uses the old Location on purpose: the name is the same, and only the identity reported on
  // opening reveals the swap.
  ASSERT_EQ(files_.open_in_place(where, handle, opened), FileError::kNone);
  EXPECT_FALSE(same_file(opened, inspected));
  EXPECT_EQ(files_.close(handle), FileError::kNone);
  std::string contents;
  FileInfo read;
  // The limit of 100 exceeds the five bytes of "other", so the whole text is expected back.
  ASSERT_EQ(files_.read_start(where, 100, contents, read), FileError::kNone);
  EXPECT_EQ(contents, "other");
  EXPECT_TRUE(same_file(read, opened));
  EXPECT_FALSE(same_file(read, inspected));
}

TEST_F(Win32Files, LinkSwappedInIsNotWrittenThrough) {
  write_file(directory_ / "id.h", "old");
  write_file(directory_ / "other.h", "other");
  // Located while the name is still a regular file, so the link appears only after the path has
  // been resolved.
  const Location where = locate((directory_ / "id.h").string());
  fs::remove(directory_ / "id.h");
  const std::string link = (directory_ / "id.h").string();
  const BOOL made = ::CreateSymbolicLinkA(link.c_str(), (directory_ / "other.h").string().c_str(),
                                          SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  // Read at once, because later API calls can overwrite the thread's last error.
  const DWORD why = made ? ERROR_SUCCESS : ::GetLastError();
  // Told by what is there, not by the call's result: wine's says yes and makes nothing.
  const DWORD attributes = ::GetFileAttributesA(link.c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, so a missing file would pass the reparse point test
  // alone; it is ruled out first.
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
    GTEST_SKIP() << "no symbolic link could be made here (CreateSymbolicLinkA error " << why << ")";
  FileHandle handle = kNoFile;
  FileInfo opened;
  // The link's target exists and is readable, so the failure must come from the link itself. The
  // handle stays kNoFile, which leaves nothing to close.
  EXPECT_NE(files_.open_in_place(where, handle, opened), FileError::kNone);
  EXPECT_EQ(handle, kNoFile);
  std::string contents;
  FileInfo read;
  EXPECT_NE(files_.read_start(where, 100, contents, read), FileError::kNone);
}

TEST_F(Win32Files, DeviceHasNoIdentityToCompare) {
  const Location where = locate("NUL");
  FileInfo inspected;
  ASSERT_EQ(files_.inspect(where, inspected), FileError::kNone);
  EXPECT_EQ(inspected.kind, FileKind::kOther);
  FileHandle handle = kNoFile;
  FileInfo opened;
  ASSERT_EQ(files_.open_in_place(where, handle, opened), FileError::kNone);
  // Looking and opening report the same pair for a device, with inode 0, so comparing them does
  // not flag a swap.
  EXPECT_TRUE(same_file(opened, inspected));
  EXPECT_EQ(opened.inode, 0u);
  EXPECT_EQ(files_.close(handle), FileError::kNone);
}

}  // namespace
}  // namespace vestrel
