// vestrel-id's pure logic: marks in a file's bytes, ledger records, GUID
// text, the command line and the exit status.
#include <gtest/gtest.h>

#include "id/guid_key.h"
#include "id/json_record.h"
#include "id/ledger_lines.h"
#include "id/mark.h"
#include "id/options.h"
#include "id/report.h"

namespace vestrel::id {
namespace {

using namespace std::string_literals;

std::string mark_text(const std::string& guid, const std::string& target = "app",
                      const std::string& dirty = "0") {
  return "\xffVESTREL-MARK/1\nguid=" + guid +
         "\ntime=Thu Dec 17 03:24:52 2026\ntime_int=0x6942a0b4\nuser=alice\ntarget=" + target +
         "\nconfig=Release\nrevision=0123abcd\ndirty=" + dirty + "\nend\n" + '\0';
}

TEST(GuidText, Table) {
  const struct {
    std::string text;
    std::optional<GuidKey> key;
  } cases[] = {
      {"8a3f00c15e7209d4", 0x8a3f00c15e7209d4ull},
      {"8A3F00C15E7209D4", 0x8a3f00c15e7209d4ull},
      {"0000000000000000", 0ull},
      {"ffffffffffffffff", ~0ull},
      {"8a3f00c15e7209d", std::nullopt},
      {"8a3f00c15e7209d40", std::nullopt},
      {"8a3f00c15e7209dg", std::nullopt},
      {"0x3f00c15e7209d4", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_guid_text(c.text), c.key) << c.text;
  EXPECT_EQ(guid_text(0x8a3f00c15e7209d4ull), "8a3f00c15e7209d4");
  EXPECT_EQ(guid_text(0x1ull), "0000000000000001");
  const unsigned char bytes[8] = {0x8a, 0x3f, 0x00, 0xc1, 0x5e, 0x72, 0x09, 0xd4};
  EXPECT_EQ(guid_from_bytes(bytes), 0x8a3f00c15e7209d4ull);
}

TEST(Mark, WellFormedMarkIsRead) {
  const std::optional<Mark> mark = parse_mark(mark_text("8a3f00c15e7209d4", "my app", "1"));
  ASSERT_TRUE(mark.has_value());
  EXPECT_EQ(mark->guid, "8a3f00c15e7209d4");
  EXPECT_EQ(mark->time, "Thu Dec 17 03:24:52 2026");
  EXPECT_EQ(mark->time_int, "0x6942a0b4");
  EXPECT_EQ(mark->user, "alice");
  EXPECT_EQ(mark->target, "my app");
  EXPECT_EQ(mark->config, "Release");
  EXPECT_EQ(mark->revision, "0123abcd");
  EXPECT_EQ(mark->dirty, "1");
}

TEST(Mark, EmptyValuesAreAllowed) {
  const std::string text =
      "\xffVESTREL-MARK/1\nguid=0123456789abcdef\ntime=\ntime_int=\nuser=\ntarget=\nconfig=\n"
      "revision=\ndirty=\nend\n"s +
      '\0';
  const std::optional<Mark> mark = parse_mark(text);
  ASSERT_TRUE(mark.has_value());
  EXPECT_EQ(mark->config, "");
  EXPECT_EQ(mark->dirty, "");
}

TEST(Mark, EveryTruncationIsRefused) {
  const std::string whole = mark_text("8a3f00c15e7209d4");
  ASSERT_TRUE(parse_mark(whole).has_value());
  for (std::size_t size = 0; size < whole.size(); ++size)
    EXPECT_FALSE(parse_mark(whole.substr(0, size)).has_value()) << size;
}

TEST(Mark, MalformedTable) {
  const std::string good = mark_text("8a3f00c15e7209d4");
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  const struct {
    const char* why;
    std::string text;
  } cases[] = {
      {"uppercase guid", replaced("guid=8a3f00c15e7209d4", "guid=8A3F00C15E7209D4")},
      {"short guid", replaced("guid=8a3f00c15e7209d4", "guid=8a3f00c15e7209d")},
      {"long guid", replaced("guid=8a3f00c15e7209d4", "guid=8a3f00c15e7209d4a")},
      {"dirty flag 2", replaced("dirty=0", "dirty=2")},
      {"keys out of order", replaced("user=alice\ntarget=app", "target=app\nuser=alice")},
      {"key missing", replaced("config=Release\n", "")},
      {"unknown key", replaced("config=Release\n", "config=Release\nextra=1\n")},
      {"no NUL after end", replaced("end\n"s + '\0', "end\nX")},
      {"end misspelt", replaced("end\n", "End\n")},
      {"NUL inside a value", replaced("user=alice", "user=al"s + '\0' + "ice")},
      {"other version", replaced("MARK/1", "MARK/2")},
      {"value far too long", replaced("user=alice", "user=" + std::string(5000, 'a'))},
  };
  for (const auto& c : cases) EXPECT_FALSE(parse_mark(c.text).has_value()) << c.why;
}

TEST(Mark, FindReportsEachDistinctIdentityInOrder) {
  const std::string a = mark_text("aaaaaaaaaaaaaaaa", "first");
  const std::string b = mark_text("bbbbbbbbbbbbbbbb", "second");
  const std::string broken = mark_text("cccccccccccccccc").substr(0, 40);
  // Noise with 0xff bytes, a damaged mark, two identities, the first again
  // (with other fields: the first one seen stands), and a mark cut off at
  // the end of the file.
  const std::string bytes =
      "\xff\xff\x7f"
      "ELF" +
      broken + a + "\xff\xffVESTREL" + b + mark_text("aaaaaaaaaaaaaaaa", "later") + a.substr(0, a.size() - 1);
  const std::vector<Mark> marks = find_marks(bytes);
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks[0].guid, "aaaaaaaaaaaaaaaa");
  EXPECT_EQ(marks[0].target, "first");
  EXPECT_EQ(marks[0].offset, 6 + broken.size());
  EXPECT_EQ(marks[1].guid, "bbbbbbbbbbbbbbbb");
  EXPECT_EQ(marks[1].target, "second");
  EXPECT_EQ(marks[1].offset, 6 + broken.size() + a.size() + 9);
}

TEST(Mark, NoneInPlainBytes) {
  EXPECT_TRUE(find_marks("").empty());
  EXPECT_TRUE(find_marks("\xff").empty());
  EXPECT_TRUE(find_marks(std::string(1000, '\xff')).empty());
  EXPECT_TRUE(find_marks("\xffVESTREL-MARK/1").empty());
}

TEST(JsonRecord, ParseTable) {
  const struct {
    std::string text;
    bool ok;
    std::string key;
    std::string value;
    bool is_string;
  } cases[] = {
      {R"({"v":1,"guid":"8a3f00c15e7209d4"})", true, "guid", "8a3f00c15e7209d4", true},
      {R"({"v":1})", true, "v", "1", false},
      {R"( { "size" : -12.5e+3 } )", true, "size", "-12.5e+3", false},
      {R"({"a":"q\"b\\s\/\n\t\r\b\f"})", true, "a", "q\"b\\s/\n\t\r\b\f", true},
      {R"({"a":"\u0041\u00e9\u20ac"})", true, "a", "A\xc3\xa9\xe2\x82\xac", true},
      {R"({"a":"\ud83d\ude00"})", true, "a", "\xf0\x9f\x98\x80", true},
      {R"({"a":"\u0001"})", true, "a", "\x01", true},
      {"{\"a\":\"\xc3\xa9 raw\"}", true, "a", "\xc3\xa9 raw", true},
      {R"({"n":null,"t":true,"o":{"x":[1,"]",{}]}})", true, "o", R"({"x":[1,"]",{}]})", false},
      {R"({})", true, "", "", true},
      {R"({"a":"b"}x)", false, "", "", true},
      {R"({"a":"b",})", false, "", "", true},
      {R"({"a":"b")", false, "", "", true},
      {R"({"a" "b"})", false, "", "", true},
      {R"({"a":"\x"})", false, "", "", true},
      {R"({"a":"\ud83d"})", false, "", "", true},
      {R"({"a":"\ude00"})", false, "", "", true},
      {R"({"a":"\u12"})", false, "", "", true},
      {"{\"a\":\"line\nbreak\"}", false, "", "", true},
      {R"({"a":01})", false, "", "", true},
      {R"({"a":-})", false, "", "", true},
      {R"({"a":tru})", false, "", "", true},
      {R"(["a"])", false, "", "", true},
      {"", false, "", "", true},
  };
  for (const auto& c : cases) {
    const std::optional<JsonRecord> record = parse_json_record(c.text);
    ASSERT_EQ(record.has_value(), c.ok) << c.text;
    if (!record || c.key.empty()) continue;
    const JsonField* field = find_field(*record, c.key);
    ASSERT_NE(field, nullptr) << c.text;
    EXPECT_EQ(field->value, c.value) << c.text;
    EXPECT_EQ(field->is_string, c.is_string) << c.text;
  }
}

TEST(JsonRecord, DeepNestingIsRefused) {
  EXPECT_FALSE(
      parse_json_record("{\"a\":" + std::string(100, '[') + std::string(100, ']') + "}").has_value());
}

TEST(JsonRecord, RenderEscapesAsTheLedgerDoes) {
  const JsonRecord record = {{"v", "1", false}, {"user", "a\"b\\c\nd\te\x01\x7f\xc3\xa9", true}};
  EXPECT_EQ(render_json_record(record), "{\"v\":1,\"user\":\"a\\\"b\\\\c\\nd\\te\\u0001\\u007f\xc3\xa9\"}");
  const std::optional<JsonRecord> again = parse_json_record(render_json_record(record));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(render_json_record(*again), render_json_record(record));
}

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
