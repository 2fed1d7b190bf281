// vestrel-id's lookup run whole over the machine in memory: which ledger a
// file is looked up in, and the faults a disk will not show on demand (a
// ledger that cannot be read, a cache that cannot be written).
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "fake_os.h"
#include "format_samples.h"
#include "formats/ledger_record.h"
#include "formats/mark.h"
#include "formats/sha256.h"
#include "id/commands.h"
#include "id/ledger_file.h"
#include "id/report.h"

namespace vestrel::id {
namespace {

using fake::FakeOs;

constexpr const char* kGuid = "009aff1001abcdef";
constexpr const char* kProgram = "/build/bin/app";
constexpr const char* kLedger = "/build/vestrel-ledger/ledger.jsonl";

std::string program(const std::string& guid) {
  return samples::program_with_mark(guid);
}

// The ledger line of |guid|'s build of |bytes| at kProgram, stamped by |user|.
std::string record_line(const std::string& guid, const std::string& bytes, const std::string& user = "doe") {
  const Mark mark = samples::mark_of(guid);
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

// A ledger large enough to be indexed: many records, then |last| (kGuid's
// record of the program unless given), each line ended by |line_end|.
std::string large_ledger(const std::string& line_end = "\n", std::string last = "") {
  std::string ledger;
  for (int i = 0; ledger.size() < 300 * 1024; ++i) {
    char guid[17];
    std::snprintf(guid, sizeof guid, "%016x", 0x100000 + i);
    ledger += record_line(guid, program(guid));
  }
  ledger += last.empty() ? record_line(kGuid, program(kGuid)) : last;
  if (line_end != "\n") {
    std::string changed;
    for (const char c : ledger) changed += c == '\n' ? line_end : std::string(1, c);
    ledger = changed;
  }
  return ledger;
}

// Once the index is written, a lookup reads the ledger only where it must:
// the bytes the index keeps a hash of, the lines appended since, and the
// line of the record found. It prints what a whole read prints.
TEST(IdLookup, WarmLookupReadsOnlyWhatTheIndexPointsTo) {
  for (const std::string line_end : {"\n", "\r\n"}) {
    SCOPED_TRACE(line_end == "\n" ? "LF" : "CRLF");
    FakeOs os;
    build_tree(os);
    os.env["XDG_CACHE_HOME"] = "/cache";
    os.entries[kLedger].contents = large_ledger(line_end);
    const std::size_t size = os.contents(kLedger).size();
    const std::vector<std::string> by_file = {"--json", kProgram};
    EXPECT_EQ(lookup(os.id_system(), by_file), kExitFound) << os.errors;
    EXPECT_EQ(os.bytes_read[kLedger], size) << "the first lookup reads it whole";
    const std::string cold = os.printed;

    os.printed.clear();
    os.bytes_read.clear();
    EXPECT_EQ(lookup(os.id_system(), by_file), kExitFound) << os.errors;
    EXPECT_EQ(os.printed, cold);
    EXPECT_EQ(os.renames, 1) << "the index is not written again";
    EXPECT_GT(os.bytes_read[kLedger], 0u);
    EXPECT_LE(os.bytes_read[kLedger], 2 * kLedgerLineLimit);

    // Appended since: the tail is read too, the index kept.
    const std::string appended = "00000000001fffff";
    std::string tail = record_line(appended, program(appended), "later");
    if (line_end != "\n") tail.insert(tail.size() - 1, "\r");
    os.entries[kLedger].contents += tail;
    for (const std::string& guid : {appended, std::string(kGuid)}) {
      os.printed.clear();
      os.bytes_read.clear();
      EXPECT_EQ(lookup(os.id_system(), {"--ledger", "/build/vestrel-ledger", guid}), kExitFound) << os.errors;
      EXPECT_NE(os.printed.find(guid == appended ? "  user: later\n" : "  user: doe\n"), std::string::npos)
          << os.printed;
      EXPECT_LE(os.bytes_read[kLedger], 2 * kLedgerLineLimit + tail.size());
    }
    EXPECT_EQ(os.renames, 1);
    EXPECT_EQ(os.errors, "");
  }
}

// A GUID of many records (more than are read one at a time) is answered
// from the index as from the whole file: every record, the conflict named.
TEST(IdLookup, WarmLookupOfAGuidOfManyRecords) {
  FakeOs os;
  build_tree(os);
  os.env["XDG_CACHE_HOME"] = "/cache";
  std::string records;
  for (int i = 0; i < 100; ++i) records += record_line(kGuid, program(kGuid), i % 2 ? "doe" : "roe");
  os.entries[kLedger].contents = large_ledger("\n", records);
  const std::vector<std::string> args = {"--ledger", "/build/vestrel-ledger", kGuid};
  EXPECT_EQ(lookup(os.id_system(), args), kExitConflict) << os.errors;
  const std::string cold = os.printed;
  EXPECT_NE(cold.find("  user: roe\n"), std::string::npos) << cold;
  os.printed.clear();
  EXPECT_EQ(lookup(os.id_system(), args), kExitConflict) << os.errors;
  EXPECT_EQ(os.printed, cold);
  EXPECT_EQ(os.renames, 1);
  EXPECT_EQ(os.errors, "");
}

// A cached index that no longer matches its ledger is caught by what is
// read at offsets, and the answer comes from the file as it is now.
TEST(IdLookup, WarmIndexThatNoLongerMatchesTheLedgerIsNotTrusted) {
  const std::string middle = "0000000000100064";  // the 101st record
  const std::string other = "00000000001ffffe";   // as long, in no record
  const auto swap_guid = [](std::string& text, const std::string& from, const std::string& to, bool last) {
    const std::size_t at = last ? text.rfind("\"guid\":\"" + from) : text.find("\"guid\":\"" + from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at + 8, to.size(), to);
  };
  const struct Step {
    std::string guid;
    int status;
  } not_there{middle, kExitNothing};
  const struct {
    const char* what;
    std::function<void(std::string&)> change;
    std::vector<Step> steps;  // looked up one after another
    bool torn;                // a torn line is named
  } cases[] = {
      {"a record in the middle given another GUID, the length the same",
       [&](std::string& text) { swap_guid(text, middle, other, false); },
       {not_there, {other, kExitFound}},
       false},
      {"the last record given another GUID, the length the same",
       [&](std::string& text) { swap_guid(text, kGuid, other, true); },
       {{other, kExitFound}, {kGuid, kExitNothing}},
       false},
      {"a record glued to the lines after it, beyond the longest line",
       [&](std::string& text) {
         std::size_t at = text.find("\"guid\":\"" + middle);
         for (int i = 0; i < 16; ++i) text[at = text.find('\n', at)] = ' ';
       },
       {not_there, {kGuid, kExitFound}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeOs os;
    build_tree(os);
    os.env["XDG_CACHE_HOME"] = "/cache";
    os.entries[kLedger].contents = large_ledger();
    ASSERT_EQ(lookup(os.id_system(), {"--ledger", "/build/vestrel-ledger", middle}), kExitFound) << os.errors;
    c.change(os.entries[kLedger].contents);
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.guid);
      os.printed.clear();
      EXPECT_EQ(lookup(os.id_system(), {"--ledger", "/build/vestrel-ledger", step.guid}), step.status)
          << os.errors << os.printed;
    }
    EXPECT_EQ(os.errors.find("a torn record") != std::string::npos, c.torn) << os.errors;
  }
}

// The ledger cut short after its index was read: the record whose line
// lost its line end is half an append as far as anyone can tell, and is
// not taken; the file read whole again names it.
TEST(IdLookup, RecordLineCutShortAfterTheIndexWasReadIsNotTaken) {
  FakeOs os;
  build_tree(os);
  const std::string ledger = large_ledger();
  os.entries[kLedger].contents = ledger;
  const GuidKey guid = *parse_guid_text(kGuid);
  {
    LedgerFile writes_the_index(os.id_system(), kLedger, "/cache", kLedger);
    std::vector<GuidKey> keys;
    ASSERT_TRUE(writes_the_index.keys(keys));
    ASSERT_EQ(os.renames, 1);
  }
  for (const bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "cut short" : "as it was");
    os.entries[kLedger].contents = ledger;
    os.errors.clear();
    LedgerFile file(os.id_system(), kLedger, "/cache", kLedger);
    std::vector<GuidKey> keys;
    ASSERT_TRUE(file.keys(keys));
    if (cut) os.entries[kLedger].contents.pop_back();
    RecordSet set(guid);
    ASSERT_TRUE(file.lookup(guid, set));
    EXPECT_EQ(set.records().size(), cut ? 0u : 1u);
    const std::size_t last_line = ledger.rfind('\n', ledger.size() - 2) + 1;
    EXPECT_EQ(os.errors, cut ? std::string("vestrel-id: ") + kLedger + ": a torn record at byte " +
                                   std::to_string(last_line) + " skipped (no line end)\n"
                             : "");
  }
}

}  // namespace
}  // namespace vestrel::id
