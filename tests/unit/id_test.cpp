// vestrel-id's pure logic: the ledger's lines, the command line, the report
// and the exit status. (Marks, records and GUID text: formats_test.cpp.)
#include <gtest/gtest.h>

#include "formats/guid_text.h"
#include "formats/json.h"
#include "formats/mark.h"
#include "id/build_ids.h"
#include "id/ledger_lines.h"
#include "id/options.h"
#include "id/report.h"

namespace vestrel::id {
namespace {

using namespace std::string_literals;

TEST(LedgerLines, IndexFindsEachRecordLine) {
  const std::string text =
      "{\"v\":1,\"guid\":\"aaaaaaaaaaaaaaaa\"}\n"
      "not a record\n"
      "{\"v\":1,\"guid\":\"AAAAAAAAAAAAAAA\"}\n"
      "\n"
      "{\"v\":1,\"guid\":\"bbbbbbbbbbbbbbbb\",\"x\":1}\r\n"
      "{\"v\":1,\"guid\":\"cccccccccccccccc\"";  // torn: still being written
  std::vector<LineEntry> entries;
  index_lines(text, 100, entries);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].guid, 0xaaaaaaaaaaaaaaaaull);
  EXPECT_EQ(entries[0].offset, 100u);
  EXPECT_EQ(entries[1].guid, 0xbbbbbbbbbbbbbbbbull);
  EXPECT_EQ(line_at(text, entries[1].offset - 100), "{\"v\":1,\"guid\":\"bbbbbbbbbbbbbbbb\",\"x\":1}");
  EXPECT_EQ(entries[2].guid, 0xccccccccccccccccull);
  RecordSet torn(0xccccccccccccccccull);
  EXPECT_FALSE(torn.add_line(line_at(text, entries[2].offset - 100)));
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

TEST(Report, WhereAnImageOrACoreGaveTheIdentity) {
  Mark mark;
  mark.guid = "8a3f00c15e7209d4";
  mark.time = "T";
  mark.user = "alice";
  mark.target = "fw";
  const struct {
    const char* name;
    FileReport report;
    std::string text, json_tail;
  } cases[] = {
      {"mark in an image",
       {"fw.hex",
        false,
        {{0x8a3f00c15e7209d4ull, mark, 0x100, {}, 0x08000100, "", ""}},
        "",
        "Intel HEX",
        false,
        {}},
       "fw.hex: guid 8a3f00c15e7209d4 at 0x08000100 (Intel HEX) target fw config - revision - built T by "
       "alice\n",
       R"("records":[],"address":134217984,"image":"Intel HEX"}]})"},
      {"raw bytes above 4 GiB",
       {"fw.srec",
        true,
        {{0x8a3f00c15e7209d4ull, std::nullopt, 8, {}, 0x100000008ull, "", ""}},
        "",
        "S-record",
        false,
        {}},
       "fw.srec: guid 8a3f00c15e7209d4 (no mark: the GUID's bytes at 0x0000000100000008 (S-record))\n"
       "  no record in the ledgers\n",
       R"("records":[],"address":4294967304,"image":"S-record"}]})"},
      {"build-id of a core's module",
       {"core",
        true,
        {{0x8a3f00c15e7209d4ull, std::nullopt, 0, {}, std::nullopt, "abcd0123", "/bin/app"}},
        "",
        "",
        true,
        {{"/bin/app", 0x400000, "abcd0123"}}},
       "core: guid 8a3f00c15e7209d4 (no mark: build-id abcd0123 of /bin/app)\n  no record in the ledgers\n",
       R"("found_by":"build-id","offset":0,"mark":null,"records":[],"build_id":"abcd0123","module":"/bin/app"}],)"
       R"("modules":[{"path":"/bin/app","build_id":"abcd0123"}]})"},
      {"core with nothing found shows its build-ids",
       {"core", false, {}, "", "", true, {{"/bin/app", 0x400000, "abcd0123"}}},
       "core: no mark\n  build-id abcd0123 /bin/app\n",
       R"("identities":[],"modules":[{"path":"/bin/app","build_id":"abcd0123"}]})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render_text(c.report), c.text) << c.name;
    const std::string json = render_json(c.report);
    EXPECT_EQ(json.substr(json.size() - c.json_tail.size() - 1), c.json_tail + "\n") << c.name;
  }
}

TEST(BuildIds, RecordLinesNameTheirGuid) {
  const std::string text =
      R"({"v":1,"guid":"aaaaaaaaaaaaaaaa","output":"a","build_id":"0123456789abcdef0123456789abcdef01234567"})"
      "\n"
      R"({"v":1,"guid":"bbbbbbbbbbbbbbbb","output":"b"})"
      "\n"
      R"({"v":1,"guid":"cccccccccccccccc","build_id":"0123456789abcdef0123456789abcdef01234567"})"
      "\r\n"
      R"({"v":1,"guid":"dddddddddddddddd","build_id":"not hex"})"
      "\n"
      R"({"v":1,"guid":"eeeeeeeeeeeeeeee","build_id":"00112233")";  // torn
  std::multimap<std::string, GuidKey> ids;
  index_build_ids(text, ids);
  BuildIdIndex none;
  EXPECT_TRUE(none.find("0123456789abcdef0123456789abcdef01234567").empty());
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids.count("0123456789abcdef0123456789abcdef01234567"), 2u);

  const struct {
    std::string text;
    bool build_id;
  } shapes[] = {
      {"0123456789abcdef0123456789abcdef01234567", true},
      {"0123456789ABCDEF", true},  // 16 digits: a GUID is tried first
      {std::string(64, 'a'), true},
      {std::string(66, 'a'), false},
      {std::string(14, 'a'), false},
      {std::string(17, 'a'), false},
      {"0123456789abcdeg", false},
  };
  for (const auto& c : shapes) EXPECT_EQ(is_build_id_text(c.text), c.build_id) << c.text;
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
