// The driver over fake services: what a run prints, its exit status and what
// it leaves on the disk when a step fails.
#include "vestrel/driver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fake_os.h"
#include "os/platform.h"
#include "version.h"
#include "vestrel/header.h"

namespace vestrel {
namespace {

using fake::FakeOs;

const std::string kBanner = "Vestrel " VESTREL_VERSION " - build identity header generator\r\n";

// capture_console and capture_errors are plain functions with no object to keep text in, so the
// output gathers in these globals. They outlive a run and only grow, so a test must clear them
// before a run whose text it compares.
std::string g_console;
void capture_console(std::string_view text) {
  g_console += text;
}
std::string g_errors;
void capture_errors(std::string_view text) {
  g_errors += text;
}

// An identity with no real clock, randomness or account behind it, so two runs give the same
// header and a test can work out the expected bytes beforehand.
class FixedIdentity final : public IdentitySource {
 public:
  explicit FixedIdentity(bool has_randomness) : has_randomness_(has_randomness) {}
  // The GUID is filled in even when the call fails, so a run that ignored the false result would
  // write a header, and the check that the old file is still there would catch it. The failure
  // text comes back on standard error after "random bytes for the GUID: ".
  bool new_guid(GuidRecord& guid, std::string& failure) override {
    guid = GuidRecord();
    guid.data4[0] = 0x80;
    if (!has_randomness_) failure = "getentropy: gone";
    return has_randomness_;
  }
  // 1078841107 is 0x404DCF13, which is 14:05:07 UTC on 9 March 2004.
  std::int64_t clock_seconds() override { return 1078841107; }
  // Fails without touching its output, which keeps the time zone of the machine running the tests
  // out of the expected header.
  bool local_time(std::int64_t, CalendarTime&) override { return false; }
  std::string login_name() override { return "builder"; }

 private:
  bool has_randomness_;
};

// Expected values come from gather_identity_values itself, fed with the same fixed identity as the
// run. The tables therefore check that a run writes what gathering and rendering give, not the
// exact wording of the header.
IdentityValues fixed_values() {
  FixedIdentity identity(true);
  IdentityValues values;
  std::string failure;
  EXPECT_TRUE(gather_identity_values(identity, values, failure));
  return values;
}

// The path goes in twice, once for the values and once for the rendering. Both must be the path
// given to run(), and the number must equal the SOURCE_DATE_EPOCH text of the rows, or the
// expected GUID differs from the written one.
std::string reproducible_header() {
  return render_identity_header("dir/id.h", reproducible_identity_values(1078841107, "dir/id.h"));
}

TEST(Run, FailuresAreReportedOnStandardOutputAndWhyOnStandardError) {
  // Each row sets one fault, then states everything that can be seen afterwards: status, both
  // outputs and the whole fake disk. The listing names every entry, so a temporary file left
  // behind by a failed close, rename or write would show up as an extra line.
  const struct {
    const char* name;
    void (*fault)(FakeOs&);
    bool has_randomness;
    const char* source_date;  // SOURCE_DATE_EPOCH, or null for unset
    int status;
    std::string console;
    std::string errors;  // standard error
    std::string listing;
  } rows[] = {
      {"all well", [](FakeOs&) {}, true, nullptr, kExitSuccess, kBanner, "",
       "dir: <dir>\ndir/id.h: " + render_identity_header("dir/id.h", fixed_values()) + "\n"},
      {"close fails", [](FakeOs& os) { os.close_error = FileError::kOther; }, true, nullptr, kExitFailure,
       kBanner + "Can't write: dir/id.h \r\n", "vestrel: close dir/.vestrel-4242-0.tmp: other\r\n",
       "dir: <dir>\ndir/id.h: old\n"},
      {"rename fails", [](FakeOs& os) { os.rename_error = FileError::kAccessDenied; }, true, nullptr,
       kExitFailure, kBanner + "Can't write: dir/id.h \r\n",
       "vestrel: rename dir/.vestrel-4242-0.tmp -> dir/id.h: access denied\r\n",
       "dir: <dir>\ndir/id.h: old\n"},
      {"disk full", [](FakeOs& os) { os.space = 100; }, true, nullptr, kExitFailure,
       kBanner + "Can't write: dir/id.h \r\n", "vestrel: write dir/.vestrel-4242-0.tmp: no space\r\n",
       "dir: <dir>\ndir/id.h: old\n"},
      {"no randomness", [](FakeOs&) {}, false, nullptr, kExitFailure, kBanner + "Can't write: dir/id.h \r\n",
       "vestrel: random bytes for the GUID: getentropy: gone\r\n", "dir: <dir>\ndir/id.h: old\n"},
      {"no randomness, in place: every old byte stays",
       [](FakeOs& os) { os.create_error = FileError::kAccessDenied; }, false, nullptr, kExitFailure,
       kBanner + "Can't write: dir/id.h \r\n", "vestrel: random bytes for the GUID: getentropy: gone\r\n",
       "dir: <dir>\ndir/id.h: old\n"},
      {"refused", [](FakeOs& os) { os.entries["dir/id.h"].read_only = true; }, true, nullptr, kExitFailure,
       kBanner + "Can't open: dir/id.h \r\n", "vestrel: open dir/id.h: the file is read-only\r\n",
       "dir: <dir>\ndir/id.h: old\n"},
      {"reproducible: needs no randomness", [](FakeOs&) {}, false, "1078841107", kExitSuccess, kBanner, "",
       "dir: <dir>\ndir/id.h: " + reproducible_header() + "\n"},
      {"reproducible and already holding the header: untouched",
       [](FakeOs& os) {
         // The file already holds the very bytes this run would render. With rename set to fail,
         // success is possible only if the run notices the match and skips the replacement.
         os.entries["dir/id.h"].contents = reproducible_header();
         os.rename_error = FileError::kOther;  // a replacement would fail
       },
       true, "1078841107", kExitSuccess, kBanner, "",
       "dir: <dir>\ndir/id.h: " + reproducible_header() + "\n"},
      {"reproducible, identical but read-only: refused",
       [](FakeOs& os) {
         // Matching contents do not excuse a read-only target: the run must report that it can't
         // open the file rather than succeed because there is nothing to change.
         os.entries["dir/id.h"].contents = reproducible_header();
         os.entries["dir/id.h"].read_only = true;
       },
       true, "1078841107", kExitFailure, kBanner + "Can't open: dir/id.h \r\n",
       "vestrel: open dir/id.h: the file is read-only\r\n",
       "dir: <dir>\ndir/id.h: " + reproducible_header() + "\n"},
      {"a SOURCE_DATE_EPOCH it cannot use", [](FakeOs&) {}, true, "-1", kExitFailure,
       kBanner + "Can't use SOURCE_DATE_EPOCH: -1 \r\n",
       "vestrel: SOURCE_DATE_EPOCH: not a plain decimal count of seconds up to 253402300799\r\n",
       "dir: <dir>\ndir/id.h: old\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeOs os;
    os.add_directory("dir");
    os.add_file("dir/id.h", "old");
    // The fault comes after the directory and the old file exist, because several rows change the
    // entry "dir/id.h" that add_file has just made.
    row.fault(os);
    FixedIdentity identity(row.has_randomness);
    g_console.clear();
    g_errors.clear();
    EXPECT_EQ(run({"dir/id.h"},
                  Services{os.file_system(), identity, capture_console, capture_errors, row.source_date}),
              row.status);
    EXPECT_EQ(g_console, row.console);
    EXPECT_EQ(g_errors, row.errors);
    EXPECT_EQ(os.listing(), row.listing);
  }
}

TEST(Run, UsageWritesNothingToStandardError) {
  FakeOs os;
  FixedIdentity identity(true);
  // The first element spells out its type because the compiler takes the list's element type from
  // it; the bare braces of the second could not supply one. The two cases are too few and too many
  // arguments.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"a.h", "b.h"}}) {
    g_console.clear();
    g_errors.clear();
    EXPECT_EQ(run(args, Services{os.file_system(), identity, capture_console, capture_errors, nullptr}),
              kExitUsage);
    // The usage line ends without a line end here, unlike the first line of the help text.
    EXPECT_EQ(g_console, kBanner + "Vestrel <headerFileName>");
    EXPECT_EQ(g_errors, "");
  }
  // No directory was added to this fake, so an empty listing means the run created nothing at all.
  EXPECT_EQ(os.listing(), "");
}

// The words that ask for the help or the version write no file, whatever
// SOURCE_DATE_EPOCH holds; the same word as a path is a header.
TEST(Run, HelpAndVersionWriteNoFile) {
  const std::string help =
      "Vestrel <headerFileName>\r\n\r\n"
      "Writes <headerFileName>, created or replaced, as a C header of fourteen\r\n"
      "lines: a new GUID, the time, the user's login name. With SOURCE_DATE_EPOCH\r\n"
      "set, the time is that value and the GUID follows from it and the path.\r\n"
      "A header named like one of these options is written as ./--help.\r\n\r\n"
      "  -h, --help   print this help and write no file\r\n"
      "  --version    print the banner alone and write no file\r\n\r\n"
      "See also vestrel-link(1), which stamps in the link, and vestrel-id(1).\r\n";
  // A header run with "-1" fails in the table of faults above, yet the option rows with "-1"
  // succeed, so the option must be recognized before the date is judged. The "dir/" rows show that
  // the whole argument is compared, not its last part.
  const struct {
    std::string word;
    const char* source_date;
    int status;
    std::string console;
    std::string listing;
  } rows[] = {
      {"--help", nullptr, kExitSuccess, kBanner + help, ""},
      {"-h", nullptr, kExitSuccess, kBanner + help, ""},
      {"--help", "-1", kExitSuccess, kBanner + help, ""},
      {"--version", nullptr, kExitSuccess, kBanner, ""},
      {"--version", "-1", kExitSuccess, kBanner, ""},
      {"dir/--help", nullptr, kExitSuccess, kBanner,
       "dir/--help: " + render_identity_header("dir/--help", fixed_values()) + "\n"},
      {"dir/--Help", nullptr, kExitSuccess, kBanner,
       "dir/--Help: " + render_identity_header("dir/--Help", fixed_values()) + "\n"},
      {"dir/-help", nullptr, kExitSuccess, kBanner,
       "dir/-help: " + render_identity_header("dir/-help", fixed_values()) + "\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.word);
    FakeOs os;
    os.add_directory("dir");
    FixedIdentity identity(true);
    g_console.clear();
    g_errors.clear();
    EXPECT_EQ(run({row.word},
                  Services{os.file_system(), identity, capture_console, capture_errors, row.source_date}),
              row.status);
    EXPECT_EQ(g_console, row.console);
    EXPECT_EQ(g_errors, "");
    // The directory is there from the start, so a row's own listing holds just what the run added.
    EXPECT_EQ(os.listing(), "dir: <dir>\n" + row.listing);
  }
}

// The same on this system's own files: a run that cannot make a GUID writes
// nothing, rather than a header with a GUID of zero bits.
TEST(Run, WithoutRandomnessTheTargetIsUntouched) {
  namespace fs = std::filesystem;
  const fs::path dir =
      fs::temp_directory_path() /
      ("vestrel-driver-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  // The directory name can recur between runs. Leftovers of a run that stopped early would upset
  // the count of entries below, so they go first.
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string target = (dir / "id.h").string();
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before run() looks at it.
  std::ofstream(target, std::ios::binary) << "old";

  FixedIdentity identity(false);
  g_console.clear();
  EXPECT_EQ(
      run({target}, Services{platform::file_system(), identity, capture_console, capture_errors, nullptr}),
      kExitFailure);
  EXPECT_EQ(g_console, kBanner + "Can't write: " + target + " \r\n");
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
  // Closed before the directory is removed, since Windows does not normally delete a file that is
  // still open.
  in.close();
  // One entry is the target itself; a second would be a temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
      << "a temporary file left";
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vestrel
