// The OS layer of vestrel-link and vestrel-id on real files and processes:
// what the careful reader refuses, that a failed write leaves the target as
// it was and no temporary, that an append is whole or absent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "os/atomic_file.h"
#include "os/process.h"
#include "os/untrusted_file.h"

namespace vestrel::os {
namespace {

namespace fs = std::filesystem;

// Runs the file readers, writers and process starter on real files and processes, and compares
// results, error kinds and messages. Each test works in a fresh directory under /tmp that SetUp
// makes and TearDown removes, and names files relative to it. The helpers write and read back with
// plain streams, not with the functions under test, so a wrong write cannot be hidden by a
// matching wrong read. Where a test needs a write to fail, FileSizeLimit lowers the process's file
// size limit for one block.
class OsPosix : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vestrel-os-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void write(const std::string& name, const std::string& contents) const {
    std::ofstream(path(name), std::ios::binary) << contents;
  }
  std::string contents(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Sorted, since directory_iterator gives no fixed order. The whole directory is listed, so a
  // temporary left behind shows up as an extra name.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string dir_;
};

// Files may not grow past |bytes| while it lives; a write that would is cut
// short (or fails) instead of raising SIGXFSZ: a full disk, on demand.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_signal_ = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limit = old_;
    // Only the soft limit goes down. The hard limit keeps its old value, so the destructor can
    // raise the soft one again without privileges.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_signal_);
  }

 private:
  rlimit old_{};
  void (*old_signal_)(int) = nullptr;
};

TEST_F(OsPosix, ReadUntrustedRefusesWhatIsNotARegularFileAndWhatIsTooLarge) {
  write("file", "0123456789");
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);  // no writer: a blocking open would hang
  fs::create_directory(path("dir"));
  fs::create_symlink(path("file"), path("link"));
  // The policy holds the size limit, then whether a link as the last name may be followed.
  // bytes_or_reason is the contents for a row that reads, else the words after the path in the
  // message; kind is compared only for a refused row.
  const struct {
    std::string path;
    ReadPolicy policy;
    bool ok;
    std::string bytes_or_reason;
    ErrorKind kind;
  } cases[] = {
      {path("file"), {}, true, "0123456789", {}},
      {path("file"), {10, true}, true, "0123456789", {}},  // exactly the limit
      {path("file"), {9, true}, false, "larger than 9 bytes", ErrorKind::kTooLarge},
      {path("link"), {}, true, "0123456789", {}},
      {path("link"), {UINT64_MAX, false}, false, "Too many levels of symbolic links", ErrorKind::kSystem},
      {path("fifo"), {}, false, "not a regular file", ErrorKind::kNotRegular},
      {"/dev/zero", {}, false, "not a regular file", ErrorKind::kNotRegular},
      {"/dev/null", {}, false, "not a regular file", ErrorKind::kNotRegular},
      {path("dir"), {}, false, "Is a directory", ErrorKind::kNotRegular},
      {path("missing"), {}, false, "No such file or directory", ErrorKind::kSystem},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Result<std::string> read = read_untrusted(c.path, c.policy);
    ASSERT_EQ(read.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(read.value(), c.bytes_or_reason);
    } else {
      EXPECT_EQ(read.error().kind, c.kind);
      EXPECT_EQ(read.error().message(), c.path + ": " + c.bytes_or_reason);
    }
    // Opened to be read in blocks: the same refusals.
    Result<UntrustedFile> opened = UntrustedFile::open(c.path, c.policy);
    ASSERT_EQ(opened.ok(), c.ok);
    if (c.ok) {
      char bytes[32];
      Result<std::size_t> got = opened->read_at(0, bytes, sizeof bytes);
      ASSERT_TRUE(got.ok());
      EXPECT_EQ(std::string(bytes, *got), c.bytes_or_reason);
    } else {
      EXPECT_EQ(opened.error().message(), c.path + ": " + c.bytes_or_reason);
    }
  }
}

// Read at offsets: whole blocks but at the end, nothing past it, and a file
// cut short after it was opened gives fewer bytes, not a fault.
TEST_F(OsPosix, UntrustedFileReadsAtOffsets) {
  std::string bytes(100000, 'x');
  // Every seventh byte gets a letter by its position: i = 7 gives 'h', i = 28 gives 'c'. The
  // pattern repeats after 182 bytes, and 65536 is 16 past a multiple of 182, so the second block
  // cannot pass for the first.
  for (std::size_t i = 0; i < bytes.size(); i += 7) bytes[i] = static_cast<char>('a' + i % 26);
  write("file", bytes);
  Result<UntrustedFile> file = UntrustedFile::open(path("file"));
  ASSERT_TRUE(file.ok()) << file.error().message();
  EXPECT_EQ(file->size(), bytes.size());
  std::string block(65536, '\0');
  // A block of 65536 is asked for each time: from 65536 only 34464 of the 100000 bytes remain,
  // from 99999 one. At the end or beyond it the read succeeds with a count of 0.
  const struct {
    std::uint64_t offset;
    std::size_t expected;
  } reads[] = {{0, 65536}, {65536, 100000 - 65536}, {99999, 1}, {100000, 0}, {200000, 0}};
  for (const auto& r : reads) {
    Result<std::size_t> got = file->read_at(r.offset, block.data(), block.size());
    ASSERT_TRUE(got.ok()) << r.offset;
    ASSERT_EQ(*got, r.expected) << r.offset;
    // substr throws for a start beyond the size, so offset 200000 is brought down to 100000, which
    // is allowed and gives an empty string. The block keeps bytes of earlier reads after *got, so
    // only the first *got are compared.
    EXPECT_EQ(
        block.substr(0, *got),
        bytes.substr(static_cast<std::size_t>(std::min<std::uint64_t>(r.offset, bytes.size())), r.expected));
  }
  ASSERT_EQ(::truncate(path("file").c_str(), 1000), 0);
  Result<std::size_t> cut = file->read_at(0, block.data(), block.size());
  ASSERT_TRUE(cut.ok());
  EXPECT_EQ(*cut, 1000u);
}

TEST_F(OsPosix, ReadUntrustedReadsAFileLargerThanOneChunkWhole) {
  std::string big(300000, 'x');
  for (std::size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('a' + i % 26);
  write("big", big);
  const Result<std::string> read = read_untrusted(path("big"));
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(read.value(), big);
}

TEST_F(OsPosix, ReplaceFileWritesWholeOrLeavesTheTargetAndNoTemporary) {
  write("target", "old");
  ASSERT_TRUE(replace_file(path("target"), "new contents").ok());
  EXPECT_EQ(contents("target"), "new contents");
  EXPECT_EQ(names(), std::vector<std::string>{"target"});

  // The temporary cannot take all the bytes: the target keeps the old.
  {
    const FileSizeLimit limit(4);
    const Status replaced = replace_file(path("target"), "a longer replacement");
    ASSERT_FALSE(replaced.ok());
    // rfind with position 0 tests only for a prefix, as the rest of the temporary's name is not
    // known here. The error must name the temporary, the file that could not be written, and not
    // the target.
    EXPECT_EQ(replaced.error().subject.rfind(path("target.tmp-"), 0), 0u) << replaced.error().message();
  }
  EXPECT_EQ(contents("target"), "new contents");
  EXPECT_EQ(names(), std::vector<std::string>{"target"});
}

// A name taken by someone else (a leftover of a killed run, a planted file
// or link) is never opened: the next name is tried and the planted entry
// is left as it was.
TEST_F(OsPosix, ReplaceFileNeverOpensATakenTemporaryName) {
  write("secret", "secret");
  const struct {
    const char* name;
    bool link;
  } cases[] = {{"a planted file", false}, {"a planted link", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write("target", "old");
    if (c.link)
      fs::create_symlink(path("secret"), path("target.tmp-taken"));
    else
      write("target.tmp-taken", "planted");
    int calls = 0;
    // Gives "taken" on the first call and "free" on later ones. It captures nothing and counts
    // through |context|, which is &calls.
    const auto names_in_turn = [](void* context) -> std::string {
      return ++*static_cast<int*>(context) == 1 ? "taken" : "free";
    };
    ASSERT_TRUE(detail::replace_file(path("target"), "new", names_in_turn, &calls).ok());
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(contents("target"), "new");
    EXPECT_EQ(contents("secret"), "secret");
    if (!c.link) {
      EXPECT_EQ(contents("target.tmp-taken"), "planted");
    }
    EXPECT_FALSE(fs::exists(path("target.tmp-free")));
    fs::remove(path("target.tmp-taken"));
  }
}

TEST_F(OsPosix, AppendWholeAddsTheLineOrPutsTheFileBack) {
  write("ledger", "first line\n");
  ASSERT_TRUE(append_whole(path("ledger"), "second line\n").ok());
  EXPECT_EQ(contents("ledger"), "first line\nsecond line\n");

  // The ledger holds 11 + 12 = 23 bytes here and the new line has 20. With room for 30, 7 bytes go
  // in before the limit and must be taken out again; with room for 23, the write fails at once.
  const struct {
    const char* name;
    rlim_t room;  // bytes the file may hold
    ErrorKind kind;
    std::string reason;
  } cases[] = {
      {"part of the line written", 30, ErrorKind::kShortWrite,
       "only 7 of 20 bytes written; the file is as it was"},
      {"nothing written", 23, ErrorKind::kSystem, "File too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Status appended;
    {
      // The limit holds for the whole process, so it ends before the checks: a test log written to
      // a file would be cut by it too.
      const FileSizeLimit limit(c.room);
      appended = append_whole(path("ledger"), "a third, longer one\n");
    }
    ASSERT_FALSE(appended.ok());
    EXPECT_EQ(appended.error().kind, c.kind);
    EXPECT_EQ(appended.error().message(), path("ledger") + ": " + c.reason);
    // Both rows append to the same ledger, so the second counts on the first having restored all
    // 23 bytes.
    EXPECT_EQ(contents("ledger"), "first line\nsecond line\n");
  }
  // Room again: the next line is whole, not glued onto a torn one.
  ASSERT_TRUE(append_whole(path("ledger"), "third\n").ok());
  EXPECT_EQ(contents("ledger"), "first line\nsecond line\nthird\n");
}

TEST_F(OsPosix, CreateExclusiveTellsATakenNameFromAFailure) {
  ASSERT_TRUE(create_exclusive(path("record"), "one").ok());
  const Status again = create_exclusive(path("record"), "two");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind, ErrorKind::kExists);
  EXPECT_EQ(contents("record"), "one");
  const Status nowhere = create_exclusive(path("missing/record"), "one");
  ASSERT_FALSE(nowhere.ok());
  EXPECT_EQ(nowhere.error().kind, ErrorKind::kSystem);
}

TEST_F(OsPosix, RunProcess) {
  const std::string large(300000, 'y');  // more than a pipe holds, both ways
  // input is nullopt when none is given, unlike an empty string, where cat must see the end of
  // file. A signal is reported as 128 plus its number: SIGTERM, 15, gives 143. In a row that
  // starts, the last field is the output, otherwise the error message.
  const struct {
    const char* name;
    std::vector<std::string> argv;
    std::string directory;
    std::optional<std::string> input;
    bool capture_errors;
    bool starts;
    int status;
    std::string output_or_message;
  } cases[] = {
      {"exit status",
       {"sh", "-c", "echo out; echo err >&2; exit 3"},
       "",
       std::nullopt,
       false,
       true,
       3,
       "out\n"},
      {"standard error captured",
       {"sh", "-c", "echo out; echo err >&2"},
       "",
       std::nullopt,
       true,
       true,
       0,
       "out\nerr\n"},
      {"in a directory", {"sh", "-c", "pwd"}, "/", std::nullopt, false, true, 0, "/\n"},
      {"input fed while the output is drained", {"cat"}, "", large, false, true, 0, large},
      {"empty input: end of file at once", {"cat"}, "", std::string(), false, true, 0, ""},
      {"killed by a signal", {"sh", "-c", "kill -TERM $$"}, "", std::nullopt, false, true, 128 + SIGTERM, ""},
      {"no such program",
       {"vestrel-no-such-program"},
       "",
       std::nullopt,
       false,
       false,
       0,
       "vestrel-no-such-program: No such file or directory"},
      {"no such directory",
       {"true"},
       dir_ + "/missing",
       std::nullopt,
       false,
       false,
       0,
       "true: cannot enter " + dir_ + "/missing: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string output;
    RunOptions options;
    options.directory = c.directory;
    if (c.input) options.input = *c.input;
    options.output = &output;
    options.capture_errors = c.capture_errors;
    // With the large input, cat blocks once its output pipe is full; a caller that wrote all the
    // input before reading would then block as well.
    const Result<int> run = run_process(c.argv, options);
    ASSERT_EQ(run.ok(), c.starts) << (run.ok() ? "" : run.error().message());
    if (c.starts) {
      EXPECT_EQ(run.value(), c.status);
      EXPECT_EQ(output, c.output_or_message);
    } else {
      // A program that could not be started is an error of its own kind, not a status, so it
      // cannot be mistaken for one that ran and exited with a failure.
      EXPECT_EQ(run.error().kind, ErrorKind::kStart);
      EXPECT_EQ(run.error().message(), c.output_or_message);
    }
  }
}

}  // namespace
}  // namespace vestrel::os
