// After the link: the check of the output for the mark and where the record
// goes, over the machine in memory.
#include <gtest/gtest.h>

#include "fake_os.h"
#include "format_samples.h"
#include "formats/mark.h"
#include "link/host.h"
#include "link/recording.h"

namespace vestrel::link {
namespace {

using fake::FakeOs;

// Where vestrel-link runs: not the build root, so that a relative ledger
// taken from here rather than from the root shows.
void not_in_the_build_root(FakeOs& os) {
  os.cwd = "/elsewhere";
}

LedgerRecord pending(const std::string& guid) {
  LedgerRecord r;
  r.guid = guid;
  r.header = "/build/app_identity/build_identity.h";
  r.target = "app";
  return r;
}

std::string program_with_mark(const std::string& guid) {
  return samples::program_with_mark(guid);
}

TEST(FinishLink, MarkedOutputIsRecordedWhole) {
  FakeOs os;
  not_in_the_build_root(os);
  os.add_file("/build/app", program_with_mark("00000000000000aa"));
  ASSERT_TRUE(finish_link(os.link_host(), pending("00000000000000aa"), "/build/app", "", "/build"))
      << os.errors;
  const std::string line = os.contents("/build/vestrel-ledger/ledger.jsonl");
  EXPECT_EQ(os.appends, 1);
  EXPECT_EQ(line.back(), '\n');
  EXPECT_NE(line.find("\"guid\":\"00000000000000aa\""), std::string::npos);
  EXPECT_NE(
      line.find("\"output\":\"/build/app\",\"size\":" + std::to_string(os.contents("/build/app").size())),
      std::string::npos);
  EXPECT_TRUE(os.errors.empty());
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
    FakeOs os;
    not_in_the_build_root(os);
    os.atomic_appends = c.atomic_appends;
    os.space = 0;  // the ledger's file system is full
    os.add_file("/build/app", program_with_mark("00000000000000aa"));
    EXPECT_FALSE(finish_link(os.link_host(), pending("00000000000000aa"), "/build/app", "", "/build"));
    EXPECT_FALSE(os.has("/build/app"));
    EXPECT_EQ(os.errors,
              "vestrel-link: cannot " + c.where + ": no space\nvestrel-link: removed /build/app\n");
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
    FakeOs os;
    not_in_the_build_root(os);
    if (c.env) os.env["VESTREL_LEDGER"] = *c.env;
    os.add_file("/build/app", program_with_mark("00000000000000aa"));
    ASSERT_TRUE(finish_link(os.link_host(), pending("00000000000000aa"), "/build/app", c.option, "/build"));
    EXPECT_TRUE(os.has(c.file)) << c.file;
  }
}

TEST(FinishLink, WithoutAtomicAppendsEachGuidGetsAFileOnce) {
  FakeOs os;
  not_in_the_build_root(os);
  os.atomic_appends = false;
  os.add_file("/build/app", program_with_mark("00000000000000aa"));
  ASSERT_TRUE(finish_link(os.link_host(), pending("00000000000000aa"), "/build/app", "", "/build"))
      << os.errors;
  const std::string file = "/build/vestrel-ledger/records/00000000000000aa.json";
  const std::string first = os.contents(file);
  EXPECT_NE(first.find("\"guid\":\"00000000000000aa\""), std::string::npos);
  // The same GUID linked again (a reproducible build): the first record stays.
  os.entries["/build/app"].contents += "x";
  ASSERT_TRUE(finish_link(os.link_host(), pending("00000000000000aa"), "/build/app", "", "/build"))
      << os.errors;
  EXPECT_EQ(os.contents(file), first);
  EXPECT_EQ(os.appends, 0);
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
    FakeOs os;
    not_in_the_build_root(os);
    os.add_file("/build/app", c.bytes);
    EXPECT_FALSE(finish_link(os.link_host(), pending("00000000000000aa"), "/build/app", "", "/build"));
    EXPECT_FALSE(os.has("/build/app"));
    EXPECT_EQ(os.appends, 0);
    EXPECT_NE(os.errors.find("vestrel-link: /build/app does not carry the mark of "
                             "/build/app_identity/build_identity.h (GUID 00000000000000aa)"),
              std::string::npos)
        << os.errors;
    EXPECT_NE(os.errors.find(c.words), std::string::npos) << os.errors;
  }
}

}  // namespace
}  // namespace vestrel::link
