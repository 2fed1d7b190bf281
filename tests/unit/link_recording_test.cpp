// After the link: the check of the output for the mark and where the record
// goes, over an in-memory host.
#include <gtest/gtest.h>

#include <map>

#include "formats/mark.h"
#include "link/host.h"
#include "link/recording.h"

namespace vestrel::link {
namespace {

class MemoryHost final : public Host {
 public:
  std::map<std::string, std::string> files;
  std::map<std::string, std::string> env;
  bool atomic_appends = true;
  bool writes_fail = false;  // the ledger's file system is full
  int appends = 0;
  std::string errors;

  std::optional<int> run(const std::vector<std::string>&, const std::string&, std::string*) override {
    return std::nullopt;
  }
  void exec(const std::vector<std::string>&) override {}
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
    ++appends;
    if (writes_fail) return false;
    files[path] += contents;
    return true;
  }
  bool appends_are_atomic(const std::string&) override { return atomic_appends; }
  bool rename(const std::string&, const std::string&) override { return false; }
  void remove(const std::string& path) override { files.erase(path); }
  bool make_directories(const std::string&) override { return true; }
  bool exists(const std::string& path) override { return files.count(path) != 0; }
  bool is_executable_file(const std::string&) override { return false; }
  bool create_exclusive(const std::string& path, const std::string& contents, bool& existed) override {
    existed = files.count(path) != 0;
    if (existed || writes_fail) return false;
    files[path] = contents;
    return true;
  }
  bool file_times(const std::string&, FileTimes&) override { return false; }
  bool set_file_times(const std::string&, const FileTimes&) override { return false; }
  bool ensure_symlink(const std::string&, const std::string&) override { return false; }
  std::string real_path(const std::string& path) override { return files.count(path) ? path : ""; }
  // Not the build root: a relative ledger is taken from the root, never from here.
  std::string current_directory() override { return "/elsewhere"; }
  std::string self_path() override { return "/bin/vestrel-link"; }
  std::optional<std::string> environment(const char* name) override {
    const auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  }
  std::string host_name() override { return "builder"; }
  std::string error_text() override { return "failed"; }
  void print_error(const std::string& text) override { errors += text; }
  void print(const std::string&) override {}
};

LedgerRecord pending(const std::string& guid) {
  LedgerRecord r;
  r.guid = guid;
  r.header = "/build/app_identity/build_identity.h";
  r.target = "app";
  return r;
}

std::string program_with_mark(const std::string& guid) {
  Mark mark;
  mark.guid = guid;
  mark.time = "Tue Nov 14 22:13:20 2023";
  mark.time_int = "0x6553F100";
  mark.user = "doe";
  mark.target = "app";
  return std::string(
             "\x7f"
             "ELF....") +
         render_mark(mark) + std::string(1, '\0') + "rest";
}

TEST(FinishLink, MarkedOutputIsRecordedWhole) {
  MemoryHost host;
  host.files["/build/app"] = program_with_mark("00000000000000aa");
  ASSERT_TRUE(finish_link(host, pending("00000000000000aa"), "/build/app", "", "/build")) << host.errors;
  const std::string& line = host.files["/build/vestrel-ledger/ledger.jsonl"];
  EXPECT_EQ(host.appends, 1);
  EXPECT_EQ(line.back(), '\n');
  EXPECT_NE(line.find("\"guid\":\"00000000000000aa\""), std::string::npos);
  EXPECT_NE(
      line.find("\"output\":\"/build/app\",\"size\":" + std::to_string(host.files["/build/app"].size())),
      std::string::npos);
  EXPECT_TRUE(host.errors.empty());
}

// A record that cannot be written takes the output with it: left, make
// would call it up to date and never link or record it again.
TEST(FinishLink, UnwrittenRecordRemovesTheOutput) {
  const struct {
    bool atomic_appends;
    std::string where;
  } cases[] = {
      {true, "add the record of /build/app to /build/vestrel-ledger/ledger.jsonl"},
      {false, "write the record of /build/app to /build/vestrel-ledger/records/00000000000000aa.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    MemoryHost host;
    host.atomic_appends = c.atomic_appends;
    host.writes_fail = true;
    host.files["/build/app"] = program_with_mark("00000000000000aa");
    EXPECT_FALSE(finish_link(host, pending("00000000000000aa"), "/build/app", "", "/build"));
    EXPECT_EQ(host.files.count("/build/app"), 0u);
    EXPECT_EQ(host.errors,
              "vestrel-link: cannot " + c.where + ": failed\nvestrel-link: removed /build/app\n");
  }
}

TEST(FinishLink, LedgerDirectoryInOrder) {
  const struct {
    std::optional<std::string> env;
    std::string option, file;
  } cases[] = {
      {std::nullopt, "", "/build/vestrel-ledger/ledger.jsonl"},
      {std::nullopt, "kept", "/build/kept/ledger.jsonl"},
      {std::string("/shared"), "kept", "/shared/ledger.jsonl"},
      {std::string(""), "/abs", "/abs/ledger.jsonl"},  // an empty variable is no choice
  };
  for (const auto& c : cases) {
    MemoryHost host;
    if (c.env) host.env["VESTREL_LEDGER"] = *c.env;
    host.files["/build/app"] = program_with_mark("00000000000000aa");
    ASSERT_TRUE(finish_link(host, pending("00000000000000aa"), "/build/app", c.option, "/build"));
    EXPECT_EQ(host.files.count(c.file), 1u) << c.file;
  }
}

TEST(FinishLink, WithoutAtomicAppendsEachGuidGetsAFileOnce) {
  MemoryHost host;
  host.atomic_appends = false;
  host.files["/build/app"] = program_with_mark("00000000000000aa");
  ASSERT_TRUE(finish_link(host, pending("00000000000000aa"), "/build/app", "", "/build")) << host.errors;
  const std::string file = "/build/vestrel-ledger/records/00000000000000aa.json";
  const std::string first = host.files[file];
  EXPECT_NE(first.find("\"guid\":\"00000000000000aa\""), std::string::npos);
  // The same GUID linked again (a reproducible build): the first record stays.
  host.files["/build/app"] += "x";
  ASSERT_TRUE(finish_link(host, pending("00000000000000aa"), "/build/app", "", "/build")) << host.errors;
  EXPECT_EQ(host.files[file], first);
  EXPECT_EQ(host.appends, 0);
}

TEST(FinishLink, OutputWithoutTheMarkIsRemovedAndNotRecorded) {
  const struct {
    std::string bytes, words;
  } cases[] = {
      {"\x7f"
       "ELF no mark at all",
       "was the identity object linked out, the mark dropped by --gc-sections (the link must keep -u "
       "vestrel_mark_app) or discarded by a linker script (place it with KEEP(*(.rodata.vestrel_mark))), or "
       "the mark stripped?"},
      {program_with_mark("00000000000000bb"), "; it carries 00000000000000bb instead"},
      {"!<arch>\nidentity.o/ BC\xc0\xde...", "an archive of LLVM bitcode holds no readable mark"},
  };
  for (const auto& c : cases) {
    MemoryHost host;
    host.files["/build/app"] = c.bytes;
    EXPECT_FALSE(finish_link(host, pending("00000000000000aa"), "/build/app", "", "/build"));
    EXPECT_EQ(host.files.count("/build/app"), 0u);
    EXPECT_EQ(host.appends, 0);
    EXPECT_NE(host.errors.find("vestrel-link: /build/app does not carry the mark of "
                               "/build/app_identity/build_identity.h (GUID 00000000000000aa)"),
              std::string::npos)
        << host.errors;
    EXPECT_NE(host.errors.find(c.words), std::string::npos) << host.errors;
  }
}

}  // namespace
}  // namespace vestrel::link
