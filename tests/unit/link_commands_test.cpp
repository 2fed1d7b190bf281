// vestrel-link's commands run whole over an in-memory host whose programs
// (Vestrel, the compiler, the linker) are stand-ins: where paths are taken
// from, what is left behind, and what status a failure gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "formats/mark.h"
#include "link/commands.h"
#include "link/compile_command.h"
#include "link/depfile.h"
#include "link/host.h"
#include "link/ledger.h"
#include "link/mark.h"
#include "link/record.h"
#include "vestrel/header.h"

namespace vestrel::link {
namespace {

using Args = std::vector<std::string>;

constexpr const char* kGuid = "009aff1001abcdef";

// A program that carries the mark of |guid| (or none when empty).
std::string linked_program(const std::string& guid) {
  if (guid.empty())
    return "\x7f"
           "ELF without a mark";
  Mark mark;
  mark.guid = guid;
  mark.time = "Tue Nov 14 22:13:20 2023";
  mark.time_int = "0x6553F100";
  mark.user = "doe";
  mark.target = "app";
  return "\x7f"
         "ELF...." +
         render_mark(mark) + std::string(1, '\0') + "rest";
}

std::string value_after(const Args& argv, const std::string& option) {
  for (std::size_t i = 0; i + 1 < argv.size(); ++i)
    if (argv[i] == option) return argv[i + 1];
  return "";
}

class FakeHost final : public Host {
 public:
  std::map<std::string, std::string> files;
  std::map<std::string, std::string> env;
  std::set<std::string> executables;
  // Where the build root is not: a path taken from here is a fault.
  std::string cwd = "/elsewhere";
  struct Run {
    Args argv;
    std::string directory;
  };
  std::vector<Run> runs;
  // The stand-ins' outcomes.
  int compile_status = 0;
  std::string link_marks = kGuid;  // the GUID the linked output carries
  std::string errors;
  std::string stamped_header;
  // git: the status of "git status" (nothing: no git) and its output, and
  // whether "ls-files" finds tracked files in the source directory.
  std::optional<int> git_status;
  std::string git_output;
  int ls_files_status = 0;

  std::optional<int> run(const Args& argv, const std::string& directory, std::string* output) override {
    runs.push_back({argv, directory});
    const std::string program(base_name(argv[0]));
    if (program == "git") {
      if (!git_status) return std::nullopt;
      const bool ls_files = std::find(argv.begin(), argv.end(), "ls-files") != argv.end();
      if (output && !ls_files) *output = git_output;
      return ls_files ? (*git_status == 0 ? ls_files_status : *git_status) : *git_status;
    }
    if (program == "vestrel") {
      // Writes the header it is given, relative to where it runs.
      const std::string path = argv.back();
      IdentityValues values;
      const std::uint8_t guid[8] = {0x00, 0x9A, 0xFF, 0x10, 0x01, 0xAB, 0xCD, 0xEF};
      std::copy(guid, guid + 8, values.guid_data4);
      values.time_stamp = 0x6553F100;
      values.time_text = "Tue Nov 14 22:13:20 2023";
      values.user_name = "doe";
      stamped_header = path[0] == '/' ? path : (directory.empty() ? cwd : directory) + "/" + path;
      files[stamped_header] = render_identity_header(path, values);
      return 0;
    }
    if (program == "cc" && argv.size() == 2 && argv[1] == "--version") {
      if (output) *output = "cc 12\n";
      return 0;
    }
    if (program == "cc" && value_after(argv, "-MF") != "") {
      // The identity source's compile: the object, and a dependency file
      // naming the header last stamped.
      if (compile_status != 0) return compile_status;
      files[value_after(argv, "-o")] = "object";
      files[value_after(argv, "-MF")] =
          value_after(argv, "-o") + ": id.c " + escape_for_depfile(stamped_header) + "\n";
      return 0;
    }
    if (program == "cc" || program == "ld") {
      files[value_after(argv, "-o")] = linked_program(link_marks);
      return 0;
    }
    return std::nullopt;
  }
  void exec(const Args& argv) override { runs.push_back({argv, "exec"}); }
  bool read_file(const std::string& path, std::string& contents) override {
    const auto it = files.find(path);
    if (it == files.end()) return false;
    contents = it->second;
    return true;
  }
  std::unique_ptr<InputFile> open_input(const std::string& path) override {
    std::string contents;
    return read_file(path, contents) ? std::make_unique<MemoryInput>(contents) : nullptr;
  }
  bool replace_file(const std::string& path, const std::string& contents) override {
    files[path] = contents;
    return true;
  }
  bool append_file(const std::string& path, const std::string& contents) override {
    files[path] += contents;
    return true;
  }
  bool appends_are_atomic(const std::string&) override { return true; }
  bool rename(const std::string& from, const std::string& to) override {
    if (!files.count(from)) return false;
    files[to] = files[from];
    files.erase(from);
    return true;
  }
  void remove(const std::string& path) override { files.erase(path); }
  bool make_directories(const std::string&) override { return true; }
  bool exists(const std::string& path) override { return files.count(path) != 0; }
  bool is_executable_file(const std::string& path) override { return executables.count(path) != 0; }
  bool create_exclusive(const std::string& path, const std::string& contents, bool& existed) override {
    existed = files.count(path) != 0;
    if (existed) return false;
    files[path] = contents;
    return true;
  }
  bool file_times(const std::string&, FileTimes&) override { return false; }
  bool set_file_times(const std::string&, const FileTimes&) override { return false; }
  bool ensure_symlink(const std::string& link, const std::string& target) override {
    files[link] = "-> " + target;
    return true;
  }
  // A file, or a directory that holds one.
  std::string real_path(const std::string& path) override {
    const auto it = files.lower_bound(path);
    if (it == files.end()) return "";
    return it->first == path || it->first.compare(0, path.size() + 1, path + "/") == 0 ? path : "";
  }
  std::string current_directory() override { return cwd; }
  std::string self_path() override { return "/usr/bin/vestrel-link"; }
  std::optional<std::string> environment(const char* name) override {
    const auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  }
  std::string host_name() override { return "builder"; }
  std::string error_text() override { return "failed"; }
  void print_error(const std::string& text) override { errors += text; }
  void print(const std::string&) override {}

  const Run* ran(const std::string& program) const {
    for (const Run& r : runs)
      if (base_name(r.argv[0]) == program) return &r;
    return nullptr;
  }
};

// The ledger's record lines for kGuid.
int records_in(FakeHost& host, const std::string& ledger) {
  int n = 0;
  std::string text = host.files[ledger];
  for (std::size_t at = 0; (at = text.find(std::string("\"guid\":\"") + kGuid, at)) != std::string::npos;
       ++at)
    ++n;
  return n;
}

// Make runs the link rule in the build root; the header is given relative
// to it or absolute.
TEST(MakeLink, HeaderAndLedgerPlacedFromTheBuildRoot) {
  const struct {
    std::string header, header_file, ledger_option, ledger_file;
  } cases[] = {
      {"gen/build_identity.h", "/build/gen/build_identity.h", "", "/build/vestrel-ledger/ledger.jsonl"},
      {"/abs/gen/build_identity.h", "/abs/gen/build_identity.h", "", "/build/vestrel-ledger/ledger.jsonl"},
      {"gen/build_identity.h", "/build/gen/build_identity.h", "--ledger=kept", "/build/kept/ledger.jsonl"},
      {"gen/build_identity.h", "/build/gen/build_identity.h", "--ledger=/shared", "/shared/ledger.jsonl"},
  };
  for (const auto& c : cases) {
    FakeHost host;
    host.cwd = "/build";
    Args args = {"--vestrel=vestrel", "--header=" + c.header, "--target=app"};
    if (!c.ledger_option.empty()) args.push_back(c.ledger_option);
    for (const char* word : {"--", "cc", "-c", "id.c", "-o", "id.o", "--", "cc", "id.o", "-o", "app"})
      args.push_back(word);
    ASSERT_EQ(make_link(host, args), 0) << c.header << ": " << host.errors;
    ASSERT_TRUE(host.ran("vestrel"));
    EXPECT_EQ(host.ran("vestrel")->argv, (Args{"vestrel", c.header})) << c.header;
    EXPECT_EQ(host.ran("vestrel")->directory, "/build");
    EXPECT_EQ(host.files.count(c.header_file), 1u) << c.header;
    EXPECT_EQ(host.files["/build/id.o"], "object") << c.header;
    EXPECT_EQ(records_in(host, c.ledger_file), 1) << c.ledger_file;
    EXPECT_NE(host.files[c.ledger_file].find("\"header\":\"" + c.header_file + "\""), std::string::npos)
        << host.files[c.ledger_file];
  }
}

// The revision is the sources' own: from a repository that tracks files in
// the source directory, else from the environment, else none.
TEST(MakeLink, RevisionFromTheRepositoryThatTracksTheSourcesElseTheEnvironment) {
  const std::string head = "# branch.oid 0123abcd\n# branch.head main\n1 .M N... 1 1 1 x y main.c\n";
  const std::map<std::string, std::string> handed = {{"VESTREL_REVISION", "v1.2"}, {"VESTREL_DIRTY", "0"}};
  const struct {
    const char* what;
    std::optional<int> git;
    int ls_files;
    std::map<std::string, std::string> env;
    std::string revision, dirty, from;
  } cases[] = {
      {"no git", std::nullopt, 0, {}, "", "", ""},
      {"no repository", 128, 0, {}, "", "", ""},
      {"no repository, handed in", 128, 0, handed, "v1.2", "0", "VESTREL_REVISION"},
      {"revision alone", 128, 0, {{"VESTREL_REVISION", "abc"}}, "abc", "", "VESTREL_REVISION"},
      {"tracked", 0, 0, {}, "0123abcd", "1", "git"},
      {"tracked wins", 0, 0, handed, "0123abcd", "1", "git"},
      {"enclosing, untracked", 0, 1, {}, "", "", "untracked"},
      {"enclosing, handed in", 0, 1, handed, "v1.2", "0", "VESTREL_REVISION"},
  };
  for (const auto& c : cases) {
    FakeHost host;
    host.cwd = "/build";
    host.git_status = c.git;
    host.git_output = head;
    host.ls_files_status = c.ls_files;
    host.env = c.env;
    ASSERT_EQ(make_link(host, {"--vestrel=vestrel", "--header=gen/build_identity.h", "--target=app", "--",
                               "cc", "-c", "id.c", "-o", "id.o", "--", "cc", "id.o", "-o", "/build/app"}),
              0)
        << c.what << ": " << host.errors;
    const std::string& line = host.files["/build/vestrel-ledger/ledger.jsonl"];
    EXPECT_NE(line.find("\"revision\":\"" + c.revision + "\",\"dirty\":\"" + c.dirty + "\""),
              std::string::npos)
        << c.what << ": " << line;
    EXPECT_EQ(line.find("\"revision_from\":\"" + c.from + "\"") != std::string::npos, !c.from.empty())
        << c.what << ": " << line;
    EXPECT_EQ(line.find("revision_from") != std::string::npos, !c.from.empty()) << c.what << ": " << line;
  }
  FakeHost host;
  host.cwd = "/build";
  host.env = {{"VESTREL_REVISION", "v1.2"}, {"VESTREL_DIRTY", "yes"}};
  EXPECT_EQ(make_link(host, {"--vestrel=vestrel", "--header=gen/build_identity.h", "--target=app", "--", "cc",
                             "-c", "id.c", "-o", "id.o", "--", "cc", "id.o", "-o", "/build/app"}),
            1);
  EXPECT_EQ(host.errors, "vestrel-link: VESTREL_DIRTY is \"yes\": give 0, 1 or nothing\n");
  EXPECT_EQ(host.files.count("/build/app"), 0u);
}

TEST(MakeLink, OutputWithoutTheMarkFailsAndIsRemoved) {
  FakeHost host;
  host.cwd = "/build";
  host.link_marks = "";
  EXPECT_EQ(make_link(host, {"--vestrel=vestrel", "--header=gen/build_identity.h", "--target=app", "--", "cc",
                             "-c", "id.c", "-o", "id.o", "--", "cc", "id.o", "-o", "/build/app"}),
            1);
  EXPECT_EQ(host.files.count("/build/app"), 0u);
  EXPECT_EQ(host.files.count("/build/vestrel-ledger/ledger.jsonl"), 0u);
  EXPECT_NE(host.errors.find("vestrel-link: removed /build/app"), std::string::npos) << host.errors;
}

// CMake's pre-link step (stamp) and post-build step (verify), run from a
// working directory that is not the build root.
class StampAndVerify : public ::testing::Test {
 protected:
  FakeHost host;
  const std::string work = "/build/sub/app_vestrel";
  const std::string pending = work + "/pending";

  void SetUp() override {
    Record record{"/build/sub",
                  "-I" + work + "/placeholder",
                  "id.o",
                  {"cc", "-I" + work + "/placeholder", "-c", "id.c"}};
    host.files[work + "/record"] = render_record(record);
  }
  int stamp() {
    return link::stamp(host, {"--target=app", "/build", "sub/app_vestrel/build_identity.h", work + "/record",
                              "--", "vestrel"});
  }
  int verify() { return link::verify(host, {"/build", pending, "/build/sub/app"}); }
};

TEST_F(StampAndVerify, PendingRecordIsWrittenThenTakenOnce) {
  ASSERT_EQ(stamp(), 0) << host.errors;
  EXPECT_EQ(host.ran("vestrel")->argv, (Args{"vestrel", "sub/app_vestrel/build_identity.h"}));
  EXPECT_EQ(host.ran("vestrel")->directory, "/build");
  EXPECT_EQ(host.files["/build/sub/id.o"], "object");  // the fresh object over the recorded one
  const std::optional<LedgerRecord> record = parse_pending(host.files[pending]);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->guid, kGuid);
  EXPECT_EQ(record->header, "/build/sub/app_vestrel/build_identity.h");

  host.files["/build/sub/app"] = linked_program(kGuid);
  ASSERT_EQ(verify(), 0) << host.errors;
  // Into the build root's ledger, wherever the step runs.
  EXPECT_EQ(records_in(host, "/build/vestrel-ledger/ledger.jsonl"), 1);
  EXPECT_EQ(host.files.count(pending), 0u);
  // A second link without a stamp does not pass for the first.
  EXPECT_EQ(verify(), 1);
  EXPECT_EQ(host.files.count("/build/sub/app"), 0u);
  EXPECT_NE(host.errors.find("the link of /build/sub/app was not stamped"), std::string::npos) << host.errors;
  EXPECT_EQ(records_in(host, "/build/vestrel-ledger/ledger.jsonl"), 1);
}

TEST_F(StampAndVerify, FailedStampLeavesNoPendingRecordOfAnEarlierLink) {
  ASSERT_EQ(stamp(), 0) << host.errors;
  ASSERT_EQ(host.files.count(pending), 1u);
  host.compile_status = 1;
  EXPECT_EQ(stamp(), 1);
  EXPECT_NE(host.errors.find("compiling the identity source against /build/sub/app_vestrel/build_identity.h "
                             "failed"),
            std::string::npos)
      << host.errors;
  EXPECT_EQ(host.files.count(pending), 0u) << "the earlier link's record would pass for this one";
  host.files["/build/sub/app"] = linked_program(kGuid);
  EXPECT_EQ(verify(), 1);
  EXPECT_EQ(host.files.count("/build/vestrel-ledger/ledger.jsonl"), 0u);
}

// The build system's compile of the identity source, through the launcher.
TEST(RecordCompile, PlaceholderMadeOnlyWhenMissingAndRecordJoinsTheDepfile) {
  // A '#' or a space in the path must reach make escaped, or the rest of
  // the line is a comment.
  const std::string work = "/build/my #dir/app_vestrel";
  const Args args = {"app_vestrel",
                     "build_identity.h",
                     "--",
                     "cc",
                     "-I" + work + "/placeholder",
                     "-c",
                     "id.c",
                     "-o",
                     "/build/id.o",
                     "-MD",
                     "-MF",
                     "/build/id.o.d"};
  for (const bool placeholder_there : {false, true}) {
    FakeHost host;
    host.cwd = "/build";
    if (placeholder_there) host.files[work + "/placeholder/build_identity.h"] = "made by the build";
    ASSERT_EQ(record_compile(host, args), 0) << host.errors;
    EXPECT_EQ(host.files[work + "/placeholder/build_identity.h"],
              placeholder_there ? "made by the build" : placeholder_header("build_identity.h"))
        << placeholder_there;
    const std::optional<Record> record = parse_record(host.files[work + "/record"]);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->object, "/build/id.o");
    const std::string& deps = host.files["/build/id.o.d"];
    EXPECT_NE(deps.find("/build/my\\ \\#dir/app_vestrel/record\n"), std::string::npos) << deps;
    EXPECT_EQ(parse_depfile(deps).back(), work + "/record");
  }
}

TEST(RecordCompile, OtherCompilesRunAsTheyAre) {
  FakeHost host;
  ASSERT_EQ(record_compile(host, {"app_vestrel", "build_identity.h", "ccache", "--", "cc", "-c", "main.c"}),
            127);
  ASSERT_EQ(host.runs.size(), 1u);
  EXPECT_EQ(host.runs[0].argv, (Args{"ccache", "cc", "-c", "main.c"}));
  EXPECT_EQ(host.runs[0].directory, "exec");
}

TEST(Depfile, EscapedForMake) {
  const struct {
    std::string path, escaped;
  } cases[] = {
      {"/plain/x.h", "/plain/x.h"},
      {"/a b/x.h", "/a\\ b/x.h"},
      {"/a#b/x.h", "/a\\#b/x.h"},
      {"/a$b/x.h", "/a$$b/x.h"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_for_depfile(c.path), c.escaped);
    EXPECT_EQ(parse_depfile("x.o: " + escape_for_depfile(c.path)), (Args{"x.o", c.path}));
  }
}

// Meson: the set-up rule, then this program run as the linker.
class MesonLink : public ::testing::Test {
 protected:
  FakeHost host;
  const std::string dir = "/build/app_v";

  void SetUp() override {
    host.cwd = "/build";
    host.files["/src/identity.c"] = "source";
    host.executables = {"/usr/bin/vestrel", "/usr/bin/ld"};
    host.files["/usr/bin/ld"] = "the real linker";
    host.env["PATH"] = "/usr/bin";
    host.files["/build/compile_commands.json"] =
        R"([{"directory": "/build", "file": "/src/identity.c", "arguments": ["cc", "-I/build/app_v/placeholder",)"
        R"( "-c", "/src/identity.c", "-o", "app.p/identity.c.o", "-MD", "-MF", "app.p/identity.c.o.d"]}])";
  }
  int prepare() {
    return meson_prepare(host, "/usr/bin/vestrel-link",
                         {"--vestrel=/usr/bin/vestrel", "--header=app_v/build_identity.h",
                          "--source=/src/identity.c", "app_v/setup.h", "app_v/setup.d"});
  }
  int link(const std::string& emulation, const std::string& output = "app.exe") {
    return meson_link(
        host, dir + "/ld/ld",
        {"-m", emulation, "-o", output, "app.p/identity.c.o", "app.p/main.c.o", "--vestrel-stamp"});
  }
  const FakeHost::Run* linker() const {
    for (const FakeHost::Run& r : host.runs)
      if (r.argv[0] == "/usr/bin/ld") return &r;
    return nullptr;
  }
};

TEST_F(MesonLink, StampedLinkRecordsAndKeepsTheMarkSymbol) {
  // Every link keeps the mark's symbol: 32-bit Windows names C symbols with
  // a leading underscore, 64-bit Windows and ELF do not.
  const struct {
    std::string emulation;
    std::string kept;
  } cases[] = {
      {"i386pe", "_" + mark_symbol("app.exe")},
      {"i386pep", mark_symbol("app.exe")},
      {"elf_x86_64", mark_symbol("app.exe")},
  };
  for (const auto& c : cases) {
    SetUp();
    host.runs.clear();
    host.files.erase("/build/vestrel-ledger/ledger.jsonl");
    ASSERT_EQ(prepare(), 0) << host.errors;
    ASSERT_EQ(link(c.emulation), 0) << c.emulation << ": " << host.errors;
    ASSERT_TRUE(linker());
    const Args& argv = linker()->argv;
    EXPECT_EQ(std::count(argv.begin(), argv.end(), "--vestrel-stamp"), 0);
    EXPECT_EQ(std::count(argv.begin(), argv.end(), dir + "/identity.o"), 1) << c.emulation;
    EXPECT_EQ(value_after(argv, "-u"), c.kept) << c.emulation;
    EXPECT_EQ(records_in(host, "/build/vestrel-ledger/ledger.jsonl"), 1) << c.emulation;
  }
}

TEST_F(MesonLink, OutputWithoutTheMarkFailsTheLink) {
  ASSERT_EQ(prepare(), 0) << host.errors;
  host.link_marks = "";
  EXPECT_EQ(link("elf_x86_64", "/build/app"), 1);
  EXPECT_EQ(host.files.count("/build/app"), 0u);
  EXPECT_EQ(host.files.count("/build/vestrel-ledger/ledger.jsonl"), 0u);
  EXPECT_NE(host.errors.find("vestrel-link: /build/app does not carry the mark"), std::string::npos)
      << host.errors;
}

TEST_F(MesonLink, EachSetUpIsClaimedByOneTarget) {
  ASSERT_EQ(prepare(), 0) << host.errors;
  ASSERT_EQ(link("elf_x86_64", "/build/app"), 0) << host.errors;
  EXPECT_EQ(host.files[dir + "/ld/owner"], "/build/app");
  // Another target linking with the same set-up is refused.
  EXPECT_EQ(link("elf_x86_64", "/build/tool"), 1);
  EXPECT_NE(host.errors.find("is stamped in the link of /build/app, and /build/tool links with the same"),
            std::string::npos)
      << host.errors;
  // A new set-up may serve another target: its claim starts afresh.
  ASSERT_EQ(prepare(), 0) << host.errors;
  EXPECT_EQ(host.files.count(dir + "/ld/owner"), 0u);
  EXPECT_EQ(link("elf_x86_64", "/build/tool"), 0) << host.errors;
}

}  // namespace
}  // namespace vestrel::link
