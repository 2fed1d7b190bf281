// vestrel-id's lookup run whole over the machine in memory: which ledger a
// file is looked up in, and the faults a disk will not show on demand (a
// ledger that cannot be read, a cache that cannot be written).
#include <gtest/gtest.h>

#include <cstdio>

#include "fake_os.h"
#include "formats/ledger_record.h"
#include "formats/mark.h"
#include "formats/sha256.h"
#include "id/commands.h"
#include "id/report.h"

namespace vestrel::id {
namespace {

using fake::FakeOs;

constexpr const char* kGuid = "009aff1001abcdef";
constexpr const char* kProgram = "/build/bin/app";
constexpr const char* kLedger = "/build/vestrel-ledger/ledger.jsonl";

Mark mark_of(const std::string& guid) {
  Mark mark;
  mark.guid = guid;
  mark.time = "Tue Nov 14 22:13:20 2023";
  mark.time_int = "0x6553F100";
  mark.user = "doe";
  mark.target = "app";
  return mark;
}

std::string program(const std::string& guid) {
  return "\x7f"
         "ELF...." +
         render_mark(mark_of(guid)) + std::string(1, '\0') + "rest";
}

// The ledger line of |guid|'s build of |bytes| at kProgram, stamped by |user|.
std::string record_line(const std::string& guid, const std::string& bytes, const std::string& user = "doe") {
  const Mark mark = mark_of(guid);
  LedgerRecord record;
  record.guid = guid;
  record.time = mark.time;
  record.time_int = mark.time_int;
  record.user = user;
  record.host = "builder";
  record.header = "/build/gen/build_identity.h";
  record.target = mark.target;
  record.output = kProgram;
  record.size = bytes.size();
  record.sha256 = sha256_hex(bytes);
  return render_ledger_line(record);
}

// A build tree holding the program and its ledger with the program's
// record; vestrel-id runs elsewhere, where another ledger holds another
// record of the same GUID.
void build_tree(FakeOs& os) {
  os.cwd = "/elsewhere";
  os.add_file(kProgram, program(kGuid));
  os.add_file(kLedger, record_line(kGuid, program(kGuid)));
  os.add_file("/elsewhere/vestrel-ledger/ledger.jsonl", record_line(kGuid, program(kGuid), "someone else"));
}

TEST(IdLookup, FileIsLookedUpInTheLedgerOfTheBuildTreeItSitsIn) {
  FakeOs os;
  build_tree(os);
  EXPECT_EQ(lookup(os.id_system(), {"--json", kProgram}), kExitFound) << os.errors;
  EXPECT_EQ(os.errors, "");
  EXPECT_NE(os.printed.find("\"guid\":\"009aff1001abcdef\""), std::string::npos) << os.printed;
  EXPECT_NE(os.printed.find("\"user\":\"doe\""), std::string::npos) << os.printed;
  EXPECT_EQ(os.printed.find("someone else"), std::string::npos) << os.printed;
}

// A ledger that cannot be read is a failure that names it, never a GUID
// it has no record of.
TEST(IdLookup, LedgerThatCannotBeReadIsAnErrorNotAMiss) {
  const std::string unread = "no record in the ledgers that could be read\n";
  const std::string read = "  user: doe\n";
  const struct {
    const char* what;
    std::vector<std::string> args;
    bool fails;
    int status;
    std::string printed;  // a line of what is printed
  } cases[] = {
      {"a file, the build tree's ledger", {kProgram}, true, kExitError, unread},
      {"a file, the ledger given", {"--ledger", "/build/vestrel-ledger", kProgram}, true, kExitError, unread},
      {"a GUID", {"--ledger", "/build/vestrel-ledger", kGuid}, true, kExitError, unread},
      {"a file, the ledger read", {kProgram}, false, kExitFound, read},
      {"a GUID, the ledger read", {"--ledger", "/build/vestrel-ledger", kGuid}, false, kExitFound, read},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeOs os;
    build_tree(os);
    if (c.fails) os.entries[kLedger].read_error = FileError::kOther;
    EXPECT_EQ(lookup(os.id_system(), c.args), c.status);
    EXPECT_EQ(os.errors, c.fails ? std::string("vestrel-id: ") + kLedger + ": other\n" : "");
    EXPECT_NE(os.printed.find(c.printed), std::string::npos) << os.printed;
  }
}

// A large ledger is read through an index kept in the cache. One that
// cannot be written costs the next lookup a full read and nothing else;
// one that was written is used, not written again.
TEST(IdLookup, IndexCacheThatCannotBeWrittenCostsOnlyTime) {
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "the cache's disk full" : "the cache written");
    FakeOs os;
    build_tree(os);
    os.env["XDG_CACHE_HOME"] = "/cache";
    std::string ledger;
    for (int i = 0; ledger.size() < 300 * 1024; ++i) {
      char guid[17];
      std::snprintf(guid, sizeof guid, "%016x", 0x100000 + i);
      ledger += record_line(guid, program(guid));
    }
    os.entries[kLedger].contents = ledger + record_line(kGuid, program(kGuid));
    if (full) os.space = 0;
    for (int run = 0; run < 2; ++run) {
      os.printed.clear();
      EXPECT_EQ(lookup(os.id_system(), {"--json", kProgram}), kExitFound) << os.errors;
      EXPECT_NE(os.printed.find("\"user\":\"doe\""), std::string::npos) << os.printed;
      EXPECT_EQ(os.errors, "");
      EXPECT_EQ(os.renames, full ? 0 : 1) << "run " << run;
    }
    const auto index = os.entries.lower_bound("/cache/vestrel/index-");
    EXPECT_EQ(index != os.entries.end() && index->first.rfind("/cache/vestrel/index-", 0) == 0, !full);
  }
}

}  // namespace
}  // namespace vestrel::id
