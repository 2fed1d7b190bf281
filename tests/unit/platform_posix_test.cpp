// Checks of the POSIX platform layer against the C library's own view.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "os/platform.h"
#include "vestrel/driver.h"
#include "vestrel/identity.h"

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
class FilePrimitives : public ::testing::Test, protected LinkJudge {
 protected:
  void SetUp() override {
    char name[] = "/tmp/vestrel-platform-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override {
    for (const Location& where : located_) files_.close(where.directory);
    std::filesystem::remove_all(dir_);
  }

  std::string path(const char* name) const { return dir_ + "/" + name; }
  void write(const char* name, const std::string& data) const {
    std::ofstream(path(name), std::ios::binary) << data;
  }
  std::string read(const char* name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Where |name| in the test's directory is; every link on the way is
  // followed and recorded in hops_.
  Location at(const char* name) {
    Location where;
    EXPECT_EQ(files_.locate(path(name), *this, where), FileError::kNone) << files_.error_text();
    located_.push_back(where);
    return where;
  }

  bool may_follow(const LinkHop& hop) override {
    hops_.push_back(hop);
    return true;
  }

  FileSystem& files_ = platform::file_system();
  std::string dir_;
  std::vector<LinkHop> hops_;
  std::vector<Location> located_;
};

TEST_F(FilePrimitives, CreateExclusiveRefusesATakenName) {
  write("taken", "stale tail");
  FileHandle handle = kNoFile;
  EXPECT_EQ(files_.create_exclusive(at("taken"), "taken", handle), FileError::kExists);
  EXPECT_EQ(files_.error_text(), "File exists");
  EXPECT_EQ(read("taken"), "stale tail");
}

TEST_F(FilePrimitives, CloseReportsItsFailure) {
  FileHandle handle = kNoFile;
  ASSERT_EQ(files_.create_exclusive(at("new"), "new", handle), FileError::kNone);
  ASSERT_EQ(files_.close(handle), FileError::kNone);
  EXPECT_EQ(files_.close(handle), FileError::kOther);  // no longer open
  EXPECT_EQ(files_.error_text(), "Bad file descriptor");
}

TEST_F(FilePrimitives, RenameReportsItsFailure) {
  write("to", "old");
  EXPECT_EQ(files_.rename(at("to"), "missing"), FileError::kNotFound);
  EXPECT_EQ(files_.error_text(), "No such file or directory");
  EXPECT_EQ(read("to"), "old");
}

TEST_F(FilePrimitives, InPlaceKeepsEveryOldByteUntilTruncated) {
  write("id.h", "an old header, longer than the new one");
  FileHandle handle = kNoFile;
  FileInfo checked;
  FileInfo opened;
  const Location where = at("id.h");
  ASSERT_EQ(files_.inspect(where, checked), FileError::kNone);
  ASSERT_EQ(files_.open_in_place(where, handle, opened), FileError::kNone);
  EXPECT_EQ(std::make_pair(opened.device, opened.inode), std::make_pair(checked.device, checked.inode));
  EXPECT_EQ(read("id.h"), "an old header, longer than the new one");
  ASSERT_EQ(files_.write_all(handle, "new header"), FileError::kNone);
  EXPECT_EQ(read("id.h"), "new headerder, longer than the new one");
  ASSERT_EQ(files_.truncate(handle, 10), FileError::kNone);
  ASSERT_EQ(files_.close(handle), FileError::kNone);
  EXPECT_EQ(read("id.h"), "new header");
  EXPECT_EQ(files_.open_in_place(at("missing"), handle, opened), FileError::kNotFound);
}

// Opened in place, a name is never followed as a link, and a pipe no one
// reads fails at once instead of waiting for a reader.
TEST_F(FilePrimitives, InPlaceFollowsNoLinkAndWaitsForNoReader) {
  write("id.h", "old");
  const Location where = at("id.h");
  std::filesystem::remove(path("id.h"));
  std::filesystem::create_symlink("elsewhere.h", path("id.h"));
  write("elsewhere.h", "old");
  FileHandle handle = kNoFile;
  FileInfo opened;
  EXPECT_EQ(files_.open_in_place(where, handle, opened), FileError::kOther);
  EXPECT_EQ(files_.error_text(), "Too many levels of symbolic links");
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0666), 0);
  EXPECT_EQ(files_.open_in_place(at("fifo"), handle, opened), FileError::kOther);
  EXPECT_EQ(files_.error_text(), "No such device or address");
  EXPECT_EQ(read("elsewhere.h"), "old");
}

TEST_F(FilePrimitives, ReadStartReadsAtMostTheLimit) {
  write("id.h", "0123456789");
  std::string got;
  FileInfo opened;
  ASSERT_EQ(files_.read_start(at("id.h"), 4, got, opened), FileError::kNone);
  EXPECT_EQ(got, "0123");
  ASSERT_EQ(files_.read_start(at("id.h"), 11, got, opened), FileError::kNone);
  EXPECT_EQ(got, "0123456789");
}

// Every link on the way is put to the judge, those naming directories too,
// and a relative link is read from its own directory; the walk ends in the
// directory that holds the file, open.
TEST_F(FilePrimitives, LocateWalksEveryName) {
  std::filesystem::create_directories(path("real/sub"));
  std::filesystem::create_directory_symlink("real", path("dirlink"));
  std::filesystem::create_symlink("sub/id.h", path("real/link.h"));
  const Location where = at("dirlink/link.h");
  EXPECT_EQ(where.path(), path("real/sub/id.h"));
  EXPECT_EQ(where.name, "id.h");
  ASSERT_EQ(hops_.size(), 2u);
  EXPECT_EQ(hops_[0].link, path("dirlink"));
  EXPECT_EQ(hops_[1].link, path("real/link.h"));
  EXPECT_EQ(hops_[1].owner, static_cast<std::int64_t>(geteuid()));
  EXPECT_FALSE(hops_[1].directory_shared);
  FileHandle handle = kNoFile;
  ASSERT_EQ(files_.create_exclusive(where, "made.h", handle), FileError::kNone);
  ASSERT_EQ(files_.close(handle), FileError::kNone);
  EXPECT_TRUE(std::filesystem::exists(path("real/sub/made.h")));

  std::filesystem::create_symlink("loop", path("loop"));
  Location loop;
  EXPECT_EQ(files_.locate(path("loop"), *this, loop), FileError::kOther);
  EXPECT_EQ(files_.error_text(), "Too many levels of symbolic links");
}

}  // namespace
}  // namespace vestrel
