// vestrel-id's pure logic: the ledger's lines, the command line, the report
// and the exit status. (Marks, records and GUID text: formats_test.cpp.)
#include <gtest/gtest.h>

#include "formats/guid_text.h"
#include "formats/json.h"
#include "formats/mark.h"
#include "id/ledger_lines.h"
#include "id/options.h"
#include "id/report.h"

namespace vestrel::id {
namespace {

using namespace std::string_literals;

TEST(LedgerLines, IndexFindsEachRecordLineAndNamesTornOnes) {
  const std::string text =
      "{\"v\":1,\"guid\":\"aaaaaaaaaaaaaaaa\"}\n"
      "not a record\n"
      "{\"v\":1,\"guid\":\"AAAAAAAAAAAAAAA\"}\n"
      "\n"
      "{\"v\":1,\"guid\":\"dddddddddddddddd\",\"time\":\"Th{\"v\":1,\"guid\":\"eeeeeeeeeeeeeeee\"}\n"  // glued
      "{\"v\":1,\"guid\":\"bbbbbbbbbbbbbbbb\",\"x\":1}\r\n"
      "{}\n"
      "{\"v\":1,\"guid\":\"cccccccccccccccc\"";  // torn: no line end
  std::vector<LineEntry> entries;
  std::vector<TornLine> torn;
  index_lines(text, 100, entries, torn);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].guid, 0xaaaaaaaaaaaaaaaaull);
  EXPECT_EQ(entries[0].offset, 100u);
  EXPECT_EQ(entries[1].guid, 0xbbbbbbbbbbbbbbbbull);
  EXPECT_EQ(line_at(text, entries[1].offset - 100), "{\"v\":1,\"guid\":\"bbbbbbbbbbbbbbbb\",\"x\":1}");
  ASSERT_EQ(torn.size(), 2u);
  EXPECT_EQ(torn[0].offset, 100 + text.find("{\"v\":1,\"guid\":\"dddd"));
  EXPECT_FALSE(torn[0].no_line_end);
  EXPECT_EQ(torn[1].offset, 100 + text.find("{\"v\":1,\"guid\":\"cccc"));
  EXPECT_TRUE(torn[1].no_line_end);
  EXPECT_EQ(torn_line_text(torn[1]),
            "a torn record at byte " + std::to_string(torn[1].offset) + " skipped (no line end)");
}

TEST(LedgerLines, GuidIsTheTopLevelKey) {
  const struct {
    const char* line;
    std::optional<GuidKey> guid;
  } cases[] = {
      {R"({"v":1,"guid":"aaaaaaaaaaaaaaaa"})", 0xaaaaaaaaaaaaaaaaull},
      {R"({"meta":{"guid":"bbbbbbbbbbbbbbbb"},"guid":"aaaaaaaaaaaaaaaa"})", 0xaaaaaaaaaaaaaaaaull},
      {R"({"note":"\"guid\":\"bbbbbbbbbbbbbbbb\"","guid":"aaaaaaaaaaaaaaaa"})", 0xaaaaaaaaaaaaaaaaull},
      {R"({"meta":{"guid":"bbbbbbbbbbbbbbbb"}})", std::nullopt},
      {R"({ "guid" : "aaaaaaaaaaaaaaaa" } )", 0xaaaaaaaaaaaaaaaaull},
      {R"({"guid":"aaaaaaaaaaaaaaaa"}{"guid":"bbbbbbbbbbbbbbbb"})", std::nullopt},
      {R"({"guid":"aaaaaaaaaaaaaaaa",)", std::nullopt},
      {R"({"guid":12})", std::nullopt},
      {R"({"guid":"aaaaaaaaaaaaaaa"})", std::nullopt},
      {R"(["guid","aaaaaaaaaaaaaaaa"])", std::nullopt},
      // Refused by the record's parse, so not indexed either (found by the fuzzer).
      {R"({"guid":{"guid":"bbbbbbbbbbbbbbbb"},"guid":"aaaaaaaaaaaaaaaa"})", std::nullopt},
      {"{\"guid\":\"aaaaaaaaaaaaaaaa\",\"time\":\"a\x01b\"}", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(line_guid(c.line), c.guid) << c.line;
}

TEST(LedgerLines, EqualRecordsFromTwoPlacesKeepBothSources) {
  RecordSet set(0xaaaaaaaaaaaaaaaaull);
  EXPECT_TRUE(set.add_line(R"({"v":1,"guid":"aaaaaaaaaaaaaaaa"})", "git:r refs/vestrel-ledger/a"));
  EXPECT_TRUE(set.add_line(R"({"v":1,"guid":"aaaaaaaaaaaaaaaa"})", "git:r refs/vestrel-ledger/b"));
  EXPECT_TRUE(set.add_line(R"({"v":1,"guid":"aaaaaaaaaaaaaaaa"})", "git:r refs/vestrel-ledger/a"));
  EXPECT_TRUE(set.add_line(R"({"v":2,"guid":"aaaaaaaaaaaaaaaa"})", "l/ledger.jsonl"));
  ASSERT_EQ(set.records().size(), 2u);
  EXPECT_EQ(set.sources()[0],
            (std::vector<std::string>{"git:r refs/vestrel-ledger/a", "git:r refs/vestrel-ledger/b"}));
  EXPECT_EQ(set.sources()[1], (std::vector<std::string>{"l/ledger.jsonl"}));
}

TEST(LedgerLines, SameRecordTwiceIsOneAndADifferentOneIsAConflict) {
  RecordSet set(0xaaaaaaaaaaaaaaaaull);
  EXPECT_TRUE(set.add_line(R"({"v":1,"guid":"aaaaaaaaaaaaaaaa","host":"a"})"));
  EXPECT_TRUE(set.add_line(R"({ "v": 1, "guid": "aaaaaaaaaaaaaaaa", "host": "a" })"));
  EXPECT_FALSE(set.conflict());
  EXPECT_FALSE(set.add_line(R"({"v":1,"guid":"bbbbbbbbbbbbbbbb","host":"a"})"));
  EXPECT_FALSE(set.add_line(R"({"v":1,"host":"a"})"));
  EXPECT_EQ(set.records().size(), 1u);
  EXPECT_TRUE(set.add_line(R"({"v":1,"guid":"AAAAAAAAAAAAAAAA","host":"b"})"));
  EXPECT_TRUE(set.conflict());
  EXPECT_EQ(set.records().size(), 2u);
}

TEST(KeySet, ScanFindsKnownGuidBytesOnce) {
  const GuidKey known = 0x8a3f00c15e7209d4ull;
  KeySet keys({known, 0x1122334455667788ull, 0, known});
  const std::string raw = "\x8a\x3f\x00\xc1\x5e\x72\x09\xd4"s;
  const std::string bytes = std::string(3, '\0') + std::string(64, '\0') + raw + "xx" + raw;
  const std::vector<KeySet::Hit> hits = keys.scan(bytes);
  ASSERT_EQ(hits.size(), 1u);  // and no hit for the zero bytes
  EXPECT_EQ(hits[0].guid, known);
  EXPECT_EQ(hits[0].offset, 67u);
  // At the very end and the very start of the bytes.
  EXPECT_EQ(keys.scan(raw).size(), 1u);
  EXPECT_EQ(keys.scan("abc" + raw).at(0).offset, 3u);
  EXPECT_TRUE(keys.scan(raw.substr(0, 7)).empty());
  EXPECT_TRUE(KeySet({}).scan(raw).empty());
}

TEST(KeySet, HoldsEveryKeyAndNoOther) {
  std::vector<GuidKey> keys;
  for (GuidKey i = 1; i <= 20000; ++i) keys.push_back(i * 0x9e3779b97f4a7c15ull);
  const KeySet set(keys);
  for (GuidKey i = 1; i <= 20000; ++i) {
    ASSERT_TRUE(set.contains(i * 0x9e3779b97f4a7c15ull)) << i;
    ASSERT_FALSE(set.contains(i * 0x9e3779b97f4a7c15ull + 1)) << i;
  }
  EXPECT_FALSE(set.contains(0));
}

TEST(ExitStatus, WorstOutcomeDecides) {
  using O = Outcome;
  const struct {
    std::vector<Outcome> outcomes;
    int status;
  } cases[] = {
      {{}, kExitFound},
      {{O::kFound, O::kFound}, 0},
      {{O::kFound, O::kNoRecord}, 3},
      {{O::kNoRecord, O::kNothing}, 1},
      {{O::kNothing, O::kConflict, O::kFound}, 4},
      {{O::kConflict, O::kError}, 2},
      {{O::kError, O::kFound}, 2},
      {{O::kConflict, O::kMismatch, O::kNothing}, 5},
      {{O::kMismatch, O::kError}, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(exit_status(c.outcomes), c.status);
}

TEST(ExitStatus, OutcomeOfAFile) {
  Identity marked;
  marked.guid = 1;
  marked.mark = Mark{};
  const JsonRecord record = {{"guid", "0000000000000001", true}};
  const JsonRecord other = {{"guid", "0000000000000001", true}, {"host", "b", true}};
  const auto report = [&](bool ledger, std::vector<std::vector<JsonRecord>> records) {
    FileReport r;
    r.file = "f";
    r.ledger_asked = ledger;
    for (auto& list : records) {
      Identity identity = marked;
      identity.records = list;
      r.identities.push_back(identity);
    }
    return outcome(r);
  };
  EXPECT_EQ(report(false, {}), Outcome::kNothing);
  EXPECT_EQ(report(true, {}), Outcome::kNothing);
  EXPECT_EQ(report(false, {{}}), Outcome::kFound);
  EXPECT_EQ(report(true, {{}}), Outcome::kNoRecord);
  EXPECT_EQ(report(true, {{record}}), Outcome::kFound);
  EXPECT_EQ(report(true, {{record}, {}}), Outcome::kNoRecord);
  EXPECT_EQ(report(true, {{record, other}, {}}), Outcome::kConflict);
  FileReport failed;
  failed.error = "Permission denied";
  EXPECT_EQ(outcome(failed), Outcome::kError);

  // A ledger passed over: an error unless another ledger had the record.
  FileReport passed_over;
  passed_over.ledger_asked = true;
  Identity unread = marked;
  unread.ledger_failed = true;
  passed_over.identities = {unread};
  EXPECT_EQ(outcome(passed_over), Outcome::kError);
  passed_over.identities[0].records = {record};
  EXPECT_EQ(outcome(passed_over), Outcome::kFound);
  passed_over.identities[0].mismatches = {{"target: ..."}};
  EXPECT_EQ(outcome(passed_over), Outcome::kMismatch);
  passed_over.identities[0].mismatches = {{}};
  passed_over.identities[0].mark_conflict = true;
  EXPECT_EQ(outcome(passed_over), Outcome::kConflict);
  FileReport unlisted;
  unlisted.ledger_asked = true;
  unlisted.ledger_failed = true;
  EXPECT_EQ(outcome(unlisted), Outcome::kError);
  GuidReport guid;
  guid.ledger_failed = true;
  EXPECT_EQ(outcome(guid), Outcome::kError);
  guid.records = {record};
  EXPECT_EQ(outcome(guid), Outcome::kFound);
}

TEST(Report, TextShowsEmptyValuesAndEscapesControlBytes) {
  FileReport report;
  report.file = "out/app";
  report.ledger_asked = true;
  Identity identity;
  identity.guid = 0x8a3f00c15e7209d4ull;
  Mark mark;
  mark.guid = "8a3f00c15e7209d4";
  mark.time = "Thu Dec 17 03:24:52 2026";
  mark.user = "alice";
  mark.target = "app";
  mark.dirty = "1";
  identity.mark = mark;
  identity.records = {{{"v", "1", false}, {"host", "ci \"7\"\nx\\", true}}};
  report.identities.push_back(identity);
  EXPECT_EQ(
      render_text(report),
      "out/app: guid 8a3f00c15e7209d4 target app config - revision - (dirty) built Thu Dec 17 03:24:52 2026 "
      "by alice\n"
      "  v: 1\n"
      "  host: ci \"7\"\\nx\\\\\n");
}

TEST(Options, Table) {
  const struct {
    std::vector<std::string> args;
    bool ok;
    std::vector<std::string> ledgers;
    std::vector<std::string> operands;
    bool json;
  } cases[] = {
      {{"a.out"}, true, {}, {"a.out"}, false},
      {{"--json", "--ledger", "d", "--ledger=git:r", "a", "b"}, true, {"d", "git:r"}, {"a", "b"}, true},
      {{"--", "--json"}, true, {}, {"--json"}, false},
      {{"-"}, true, {}, {"-"}, false},
      {{"--ledger"}, false, {}, {}, false},
      {{"--ledger=", "a"}, false, {}, {}, false},
      {{"--frobnicate", "a"}, false, {}, {}, false},
      {{"--json"}, false, {}, {}, false},
      {{}, false, {}, {}, false},
  };
  for (const auto& c : cases) {
    std::string error;
    const std::optional<Options> options = parse_options(c.args, error);
    ASSERT_EQ(options.has_value(), c.ok) << (c.args.empty() ? "" : c.args[0]);
    if (!options) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(options->ledgers, c.ledgers);
    EXPECT_EQ(options->operands, c.operands);
    EXPECT_EQ(options->json, c.json);
  }
}

TEST(Options, PushTable) {
  std::string error;
  std::optional<PushOptions> push =
      parse_push_options({"--ledger", "L", "--builder=ci-7", "--remote", "up"}, error);
  ASSERT_TRUE(push.has_value());
  EXPECT_EQ(push->ledger, "L");
  EXPECT_EQ(push->builder, "ci-7");
  EXPECT_EQ(push->remote, "up");
  EXPECT_EQ(parse_push_options({}, error)->remote, "origin");
  EXPECT_FALSE(parse_push_options({"file"}, error).has_value());
  EXPECT_FALSE(parse_push_options({"--builder", "a/b"}, error).has_value());
  EXPECT_FALSE(parse_push_options({"--remote", "--upload-pack=x"}, error).has_value());
  const struct {
    const char* name;
    bool ok;
  } names[] = {{"ci-7", true},     {"host.example.org", true},
               {"a_b", true},      {"", false},
               {".hidden", false}, {"-x", false},
               {"a..b", false},    {"x.lock", false},
               {"a b", false},     {"a:b", false},
               {"a/b", false}};
  for (const auto& n : names) EXPECT_EQ(valid_builder_name(n.name), n.ok) << n.name;
}

}  // namespace
}  // namespace vestrel::id
