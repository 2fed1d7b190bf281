// vestrel-link's commands run whole over the machine in memory, whose programs
// (Vestrel, the compiler, the linker) are stand-ins: where paths are taken
// from, what is left behind, and what status a failure gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "fake_os.h"
#include "format_samples.h"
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

using fake::FakeOs;
using fake::Process;
using Args = std::vector<std::string>;

constexpr const char* kGuid = "009aff1001abcdef";

// A program that carries the mark of |guid| (or none when empty).
std::string linked_program(const std::string& guid) {
  if (guid.empty())
    return "\x7f"
           "ELF without a mark";
  return samples::program_with_mark(guid);
}

std::string value_after(const Args& argv, const std::string& option) {
  for (std::size_t i = 0; i + 1 < argv.size(); ++i)
    if (argv[i] == option) return argv[i + 1];
  return "";
}

// The machine with stand-ins for Vestrel, the compiler, the linker and git,
// and what each of them gives.
class Machine : public FakeOs {
 public:
  int compile_status = 0;
  std::string link_marks = kGuid;  // the GUID the linked output carries
  std::string stamped_header;
  // git: the status of "git status" (nothing: no git) and its output, and
  // whether "ls-files" finds tracked files in the source directory.
  std::optional<int> git_status;
  std::string git_output;
  int ls_files_status = 0;

  Machine() {
    // Where the build root is not: a path taken from here is a fault.
    cwd = "/elsewhere";
    programs["git"] = [this](FakeOs&, const Process& p, std::string& output) -> std::optional<int> {
      if (!git_status) return std::nullopt;
      const bool ls_files = std::find(p.argv.begin(), p.argv.end(), "ls-files") != p.argv.end();
      if (!ls_files) output = git_output;
      return ls_files ? (*git_status == 0 ? ls_files_status : *git_status) : *git_status;
    };
    // Writes the header it is given, relative to where it runs.
    programs["vestrel"] = [this](FakeOs&, const Process& p, std::string&) -> std::optional<int> {
      const std::string path = p.argv.back();
      IdentityValues values;
      const std::uint8_t guid[8] = {0x00, 0x9A, 0xFF, 0x10, 0x01, 0xAB, 0xCD, 0xEF};
      std::copy(guid, guid + 8, values.guid_data4);
      values.time_stamp = 0x6553F100;
      values.time_text = "Tue Nov 14 22:13:20 2023";
      values.user_name = "doe";
      stamped_header = where(p, path);
      add_file(stamped_header, render_identity_header(path, values));
      return 0;
    };
    programs["cc"] = [this](FakeOs&, const Process& p, std::string& output) -> std::optional<int> {
      const Args& argv = p.argv;
      if (argv.size() == 2 && argv[1] == "--version") {
        output = "cc 12\n";
        return 0;
      }
      if (value_after(argv, "-MF") != "") {
        // The identity source's compile: the object, and a dependency file
        // naming the header last stamped.
        if (compile_status != 0) return compile_status;
        add_file(where(p, value_after(argv, "-o")), "object");
        add_file(where(p, value_after(argv, "-MF")),
                 value_after(argv, "-o") + ": id.c " + escape_for_depfile(stamped_header) + "\n");
        return 0;
      }
      return link(p);
    };
    programs["ld"] = [this](FakeOs&, const Process& p, std::string&) { return link(p); };
  }

  Host& host() { return link_host(); }

 private:
  // |path| as a program running in |p|'s directory names it.
  std::string where(const Process& p, const std::string& path) const {
    return path[0] == '/' ? path : (p.directory.empty() ? cwd : p.directory) + "/" + path;
  }
  std::optional<int> link(const Process& p) {
    add_file(where(p, value_after(p.argv, "-o")), linked_program(link_marks));
    return 0;
  }
};

// The ledger's record lines for kGuid.
int records_in(Machine& machine, const std::string& ledger) {
  int n = 0;
  const std::string text = machine.contents(ledger);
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
    Machine machine;
    machine.cwd = "/build";
    Args args = {"--vestrel=vestrel", "--header=" + c.header, "--target=app"};
    if (!c.ledger_option.empty()) args.push_back(c.ledger_option);
    for (const char* word : {"--", "cc", "-c", "id.c", "-o", "id.o", "--", "cc", "id.o", "-o", "app"})
      args.push_back(word);
    ASSERT_EQ(make_link(machine.host(), args), 0) << c.header << ": " << machine.errors;
    ASSERT_TRUE(machine.ran("vestrel"));
    EXPECT_EQ(machine.ran("vestrel")->argv, (Args{"vestrel", c.header})) << c.header;
    EXPECT_EQ(machine.ran("vestrel")->directory, "/build");
    EXPECT_TRUE(machine.has(c.header_file)) << c.header;
    EXPECT_EQ(machine.contents("/build/id.o"), "object") << c.header;
    EXPECT_EQ(records_in(machine, c.ledger_file), 1) << c.ledger_file;
    EXPECT_NE(machine.contents(c.ledger_file).find("\"header\":\"" + c.header_file + "\""), std::string::npos)
        << machine.contents(c.ledger_file);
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
    Machine machine;
    machine.cwd = "/build";
    machine.git_status = c.git;
    machine.git_output = head;
    machine.ls_files_status = c.ls_files;
    machine.env = c.env;
    ASSERT_EQ(
        make_link(machine.host(), {"--vestrel=vestrel", "--header=gen/build_identity.h", "--target=app", "--",
                                   "cc", "-c", "id.c", "-o", "id.o", "--", "cc", "id.o", "-o", "/build/app"}),
        0)
        << c.what << ": " << machine.errors;
    const std::string line = machine.contents("/build/vestrel-ledger/ledger.jsonl");
    EXPECT_NE(line.find("\"revision\":\"" + c.revision + "\",\"dirty\":\"" + c.dirty + "\""),
              std::string::npos)
        << c.what << ": " << line;
    EXPECT_EQ(line.find("\"revision_from\":\"" + c.from + "\"") != std::string::npos, !c.from.empty())
        << c.what << ": " << line;
    EXPECT_EQ(line.find("revision_from") != std::string::npos, !c.from.empty()) << c.what << ": " << line;
  }
  Machine machine;
  machine.cwd = "/build";
  machine.env = {{"VESTREL_REVISION", "v1.2"}, {"VESTREL_DIRTY", "yes"}};
  EXPECT_EQ(
      make_link(machine.host(), {"--vestrel=vestrel", "--header=gen/build_identity.h", "--target=app", "--",
                                 "cc", "-c", "id.c", "-o", "id.o", "--", "cc", "id.o", "-o", "/build/app"}),
      1);
  EXPECT_EQ(machine.errors, "vestrel-link: VESTREL_DIRTY is \"yes\": give 0, 1 or nothing\n");
  EXPECT_FALSE(machine.has("/build/app"));
}

TEST(MakeLink, OutputWithoutTheMarkFailsAndIsRemoved) {
  Machine machine;
  machine.cwd = "/build";
  machine.link_marks = "";
  EXPECT_EQ(
      make_link(machine.host(), {"--vestrel=vestrel", "--header=gen/build_identity.h", "--target=app", "--",
                                 "cc", "-c", "id.c", "-o", "id.o", "--", "cc", "id.o", "-o", "/build/app"}),
      1);
  EXPECT_FALSE(machine.has("/build/app"));
  EXPECT_FALSE(machine.has("/build/vestrel-ledger/ledger.jsonl"));
  EXPECT_NE(machine.errors.find("vestrel-link: removed /build/app"), std::string::npos) << machine.errors;
}

// CMake's pre-link step (stamp) and post-build step (verify), run from a
// working directory that is not the build root.
class StampAndVerify : public ::testing::Test {
 protected:
  Machine machine;
  const std::string work = "/build/sub/app_vestrel";
  const std::string pending = work + "/pending";

  void SetUp() override {
    Record record{"/build/sub",
                  "-I" + work + "/placeholder",
                  "id.o",
                  {"cc", "-I" + work + "/placeholder", "-c", "id.c"}};
    machine.add_file(work + "/record", render_record(record));
  }
  int stamp() {
    return link::stamp(machine.host(), {"--target=app", "/build", "sub/app_vestrel/build_identity.h",
                                        work + "/record", "--", "vestrel"});
  }
  int verify() { return link::verify(machine.host(), {"/build", pending, "/build/sub/app"}); }
};

TEST_F(StampAndVerify, PendingRecordIsWrittenThenTakenOnce) {
  ASSERT_EQ(stamp(), 0) << machine.errors;
  EXPECT_EQ(machine.ran("vestrel")->argv, (Args{"vestrel", "sub/app_vestrel/build_identity.h"}));
  EXPECT_EQ(machine.ran("vestrel")->directory, "/build");
  EXPECT_EQ(machine.contents("/build/sub/id.o"), "object");  // the fresh object over the recorded one
  const std::optional<LedgerRecord> record = parse_pending(machine.contents(pending));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->guid, kGuid);
  EXPECT_EQ(record->header, "/build/sub/app_vestrel/build_identity.h");

  machine.add_file("/build/sub/app", linked_program(kGuid));
  ASSERT_EQ(verify(), 0) << machine.errors;
  // Into the build root's ledger, wherever the step runs.
  EXPECT_EQ(records_in(machine, "/build/vestrel-ledger/ledger.jsonl"), 1);
  EXPECT_FALSE(machine.has(pending));
  // A second link without a stamp does not pass for the first.
  EXPECT_EQ(verify(), 1);
  EXPECT_FALSE(machine.has("/build/sub/app"));
  EXPECT_NE(machine.errors.find("the link of /build/sub/app was not stamped"), std::string::npos)
      << machine.errors;
  EXPECT_EQ(records_in(machine, "/build/vestrel-ledger/ledger.jsonl"), 1);
}

// The fresh object keeps the time of the build system's own compile: a
// build tool that logs when a command started would otherwise take it for a
// changed input and link again next time.
TEST_F(StampAndVerify, FreshObjectKeepsTheTimeOfTheRecordedCompile) {
  machine.add_file("/build/sub/id.o", "recorded");
  machine.entries["/build/sub/id.o"].modified_ns = 1700000000123456789;
  machine.entries["/build/sub/id.o"].accessed_ns = 1700000001000000000;
  ASSERT_EQ(stamp(), 0) << machine.errors;
  const fake::Entry& object = machine.entries.at("/build/sub/id.o");
  EXPECT_EQ(object.contents, "object");
  EXPECT_EQ(object.modified_ns, 1700000000123456789);
  EXPECT_EQ(object.accessed_ns, 1700000001000000000);
  EXPECT_FALSE(machine.has("/build/sub/id.o.vestrel.o"));
}

TEST_F(StampAndVerify, FailedStampLeavesNoPendingRecordOfAnEarlierLink) {
  ASSERT_EQ(stamp(), 0) << machine.errors;
  ASSERT_TRUE(machine.has(pending));
  machine.compile_status = 1;
  EXPECT_EQ(stamp(), 1);
  EXPECT_NE(
      machine.errors.find("compiling the identity source against /build/sub/app_vestrel/build_identity.h "
                          "failed"),
      std::string::npos)
      << machine.errors;
  EXPECT_FALSE(machine.has(pending)) << "the earlier link's record would pass for this one";
  machine.add_file("/build/sub/app", linked_program(kGuid));
  EXPECT_EQ(verify(), 1);
  EXPECT_FALSE(machine.has("/build/vestrel-ledger/ledger.jsonl"));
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
    Machine machine;
    machine.cwd = "/build";
    if (placeholder_there) machine.add_file(work + "/placeholder/build_identity.h", "made by the build");
    ASSERT_EQ(record_compile(machine.host(), args), 0) << machine.errors;
    EXPECT_EQ(machine.contents(work + "/placeholder/build_identity.h"),
              placeholder_there ? "made by the build" : placeholder_header("build_identity.h"))
        << placeholder_there;
    const std::optional<Record> record = parse_record(machine.contents(work + "/record"));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->object, "/build/id.o");
    const std::string deps = machine.contents("/build/id.o.d");
    EXPECT_NE(deps.find("/build/my\\ \\#dir/app_vestrel/record\n"), std::string::npos) << deps;
    EXPECT_EQ(parse_depfile(deps).back(), work + "/record");
  }
}

TEST(RecordCompile, OtherCompilesRunAsTheyAre) {
  Machine machine;
  ASSERT_EQ(record_compile(machine.host(),
                           {"app_vestrel", "build_identity.h", "ccache", "--", "cc", "-c", "main.c"}),
            127);
  ASSERT_EQ(machine.runs.size(), 1u);
  EXPECT_EQ(machine.runs[0].argv, (Args{"ccache", "cc", "-c", "main.c"}));
  EXPECT_TRUE(machine.runs[0].exec);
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
  Machine machine;
  const std::string dir = "/build/app_v";

  void SetUp() override {
    machine.cwd = "/build";
    machine.add_file("/src/identity.c", "source");
    machine.add_executable("/usr/bin/vestrel-link");  // this program, which the linker links lead to
    machine.add_executable("/usr/bin/vestrel");
    machine.add_executable("/usr/bin/ld", "the real linker");
    machine.env["PATH"] = "/usr/bin";
    machine.add_file(
        "/build/compile_commands.json",
        R"([{"directory": "/build", "file": "/src/identity.c", "arguments": ["cc", "-I/build/app_v/placeholder",)"
        R"( "-c", "/src/identity.c", "-o", "app.p/identity.c.o", "-MD", "-MF", "app.p/identity.c.o.d"]}])");
  }
  int prepare() {
    return meson_prepare(machine.host(), "/usr/bin/vestrel-link",
                         {"--vestrel=/usr/bin/vestrel", "--header=app_v/build_identity.h",
                          "--source=/src/identity.c", "app_v/setup.h", "app_v/setup.d"});
  }
  int link(const std::string& emulation, const std::string& output = "app.exe") {
    return meson_link(
        machine.host(), dir + "/ld/ld",
        {"-m", emulation, "-o", output, "app.p/identity.c.o", "app.p/main.c.o", "--vestrel-stamp"});
  }
  const Process* linker() const {
    for (const Process& r : machine.runs)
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
    machine.runs.clear();
    machine.entries.erase("/build/vestrel-ledger/ledger.jsonl");
    ASSERT_EQ(prepare(), 0) << machine.errors;
    ASSERT_EQ(link(c.emulation), 0) << c.emulation << ": " << machine.errors;
    ASSERT_TRUE(linker());
    const Args& argv = linker()->argv;
    EXPECT_EQ(std::count(argv.begin(), argv.end(), "--vestrel-stamp"), 0);
    EXPECT_EQ(std::count(argv.begin(), argv.end(), dir + "/identity.o"), 1) << c.emulation;
    EXPECT_EQ(value_after(argv, "-u"), c.kept) << c.emulation;
    EXPECT_EQ(records_in(machine, "/build/vestrel-ledger/ledger.jsonl"), 1) << c.emulation;
  }
}

TEST_F(MesonLink, OutputWithoutTheMarkFailsTheLink) {
  ASSERT_EQ(prepare(), 0) << machine.errors;
  machine.link_marks = "";
  EXPECT_EQ(link("elf_x86_64", "/build/app"), 1);
  EXPECT_FALSE(machine.has("/build/app"));
  EXPECT_FALSE(machine.has("/build/vestrel-ledger/ledger.jsonl"));
  EXPECT_NE(machine.errors.find("vestrel-link: /build/app does not carry the mark"), std::string::npos)
      << machine.errors;
}

TEST_F(MesonLink, EachSetUpIsClaimedByOneTarget) {
  ASSERT_EQ(prepare(), 0) << machine.errors;
  ASSERT_EQ(link("elf_x86_64", "/build/app"), 0) << machine.errors;
  EXPECT_EQ(machine.contents(dir + "/ld/owner"), "/build/app");
  // Another target linking with the same set-up is refused.
  EXPECT_EQ(link("elf_x86_64", "/build/tool"), 1);
  EXPECT_NE(machine.errors.find("is stamped in the link of /build/app, and /build/tool links with the same"),
            std::string::npos)
      << machine.errors;
  // A new set-up may serve another target: its claim starts afresh.
  ASSERT_EQ(prepare(), 0) << machine.errors;
  EXPECT_FALSE(machine.has(dir + "/ld/owner"));
  EXPECT_EQ(link("elf_x86_64", "/build/tool"), 0) << machine.errors;
}

}  // namespace
}  // namespace vestrel::link
