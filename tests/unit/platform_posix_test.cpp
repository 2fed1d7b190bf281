// Checks of the POSIX platform layer against the C library's own view.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "driver.h"
#include "identity.h"
#include "platform.h"

namespace vestrel {
namespace {

class LocalTimeInZone : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = getenv("TZ")) saved_ = tz, had_tz_ = true;
  }
  void TearDown() override {
    if (had_tz_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::string saved_;
  bool had_tz_ = false;
};

TEST_F(LocalTimeInZone, FollowsTz) {
  const struct {
    const char* tz;
    std::int64_t seconds;
    const char* text;
  } cases[] = {
      {"UTC", 1073741824, "Sat Jan 10 13:37:04 2004"},  {"EST5", 1073741824, "Sat Jan 10 08:37:04 2004"},
      {"EST5", 1073710800, "Sat Jan 10 00:00:00 2004"}, {"UTC", 1073466303, "Wed Jan 07 09:05:03 2004"},
      {"UTC", 2208988800, "Sun Jan 01 00:00:00 2040"},
  };
  for (const auto& c : cases) {
    setenv("TZ", c.tz, 1);
    CalendarTime local;
    ASSERT_TRUE(platform::local_time(c.seconds, local));
    EXPECT_EQ(format_time_text(local), c.text) << c.tz << " " << c.seconds;
  }
}

// The time text the run gathers names the same second as its stamp, in the
// local zone: checked in a zone five and a half hours east of UTC, against
// UTC arithmetic rather than the conversion under test.
TEST_F(LocalTimeInZone, GatheredTimeTextNamesTheStampsSecond) {
  setenv("TZ", "XST-5:30", 1);
  IdentityValues values;
  std::string failure;
  ASSERT_TRUE(gather_identity_values(system_identity(), values, failure)) << failure;
  EXPECT_EQ(values.time_text, format_time_text(utc_calendar_time(std::int64_t{values.time_stamp} + 19800)));
  EXPECT_FALSE(values.user_name.empty());
}

// The file primitives on real files: each reports the failure it meets, in
// the system's words, since the replacement rules act on what they report.
class FilePrimitives : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/vestrel-platform-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const char* name) const { return dir_ + "/" + name; }
  void write(const char* name, const std::string& data) const {
    std::ofstream(path(name), std::ios::binary) << data;
  }
  std::string read(const char* name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  FileSystem& files_ = platform::file_system();
  std::string dir_;
};

TEST_F(FilePrimitives, CreateExclusiveRefusesATakenName) {
  write("taken", "stale tail");
  FileHandle handle = kNoFile;
  EXPECT_EQ(files_.create_exclusive(path("taken"), handle), FileError::kExists);
  EXPECT_EQ(files_.error_text(), "File exists");
  EXPECT_EQ(read("taken"), "stale tail");
}

TEST_F(FilePrimitives, CloseReportsItsFailure) {
  FileHandle handle = kNoFile;
  ASSERT_EQ(files_.create_exclusive(path("new"), handle), FileError::kNone);
  ASSERT_EQ(files_.close(handle), FileError::kNone);
  EXPECT_EQ(files_.close(handle), FileError::kOther);  // no longer open
  EXPECT_EQ(files_.error_text(), "Bad file descriptor");
}

TEST_F(FilePrimitives, RenameReportsItsFailure) {
  write("to", "old");
  EXPECT_EQ(files_.rename(path("missing"), path("to")), FileError::kNotFound);
  EXPECT_EQ(files_.error_text(), "No such file or directory");
  EXPECT_EQ(read("to"), "old");
}

TEST_F(FilePrimitives, InPlaceKeepsEveryOldByteUntilTruncated) {
  write("id.h", "an old header, longer than the new one");
  FileHandle handle = kNoFile;
  ASSERT_EQ(files_.open_in_place(path("id.h"), FileKind::kRegular, handle), FileError::kNone);
  EXPECT_EQ(read("id.h"), "an old header, longer than the new one");
  ASSERT_EQ(files_.write_all(handle, "new header"), FileError::kNone);
  EXPECT_EQ(read("id.h"), "new headerder, longer than the new one");
  ASSERT_EQ(files_.truncate(handle, 10), FileError::kNone);
  ASSERT_EQ(files_.close(handle), FileError::kNone);
  EXPECT_EQ(read("id.h"), "new header");
  EXPECT_EQ(files_.open_in_place(path("missing"), FileKind::kRegular, handle), FileError::kNotFound);
}

TEST_F(FilePrimitives, ReadStartReadsAtMostTheLimit) {
  write("id.h", "0123456789");
  std::string got;
  ASSERT_EQ(files_.read_start(path("id.h"), 4, got), FileError::kNone);
  EXPECT_EQ(got, "0123");
  ASSERT_EQ(files_.read_start(path("id.h"), 11, got), FileError::kNone);
  EXPECT_EQ(got, "0123456789");
}

// Every link on the way is reported, those naming directories too, and a
// relative link is read from its own directory.
TEST_F(FilePrimitives, ResolveLinksWalksEveryName) {
  std::filesystem::create_directories(path("real/sub"));
  std::filesystem::create_directory_symlink("real", path("dirlink"));
  std::filesystem::create_symlink("sub/id.h", path("real/link.h"));
  std::string resolved;
  std::vector<LinkHop> hops;
  ASSERT_EQ(files_.resolve_links(path("dirlink/link.h"), resolved, hops), FileError::kNone);
  EXPECT_EQ(resolved, path("real/sub/id.h"));
  ASSERT_EQ(hops.size(), 2u);
  EXPECT_EQ(hops[0].link, path("dirlink"));
  EXPECT_EQ(hops[1].link, path("real/link.h"));
  EXPECT_EQ(hops[1].owner, static_cast<std::int64_t>(geteuid()));
  EXPECT_FALSE(hops[1].directory_shared);

  std::filesystem::create_symlink("loop", path("loop"));
  EXPECT_EQ(files_.resolve_links(path("loop"), resolved, hops), FileError::kOther);
  EXPECT_EQ(files_.error_text(), "Too many levels of symbolic links");
}

}  // namespace
}  // namespace vestrel
