// vestrel-id's pure logic: the ledger's lines, the command line, the report
// and the exit status. (Marks, records and GUID text: formats_test.cpp.)
#include <gtest/gtest.h>

#include "formats/guid_text.h"
#include "formats/json.h"
#include "formats/mark.h"
#include "formats/sha256.h"
#include "id/build_ids.h"
#include "id/builds.h"
#include "id/ledger_lines.h"
#include "id/options.h"
#include "id/publish_page.h"
#include "id/record_check.h"
#include "id/report.h"
#include "id/terminal_text.h"
#include "id/time_iso.h"

namespace vestrel::id {
namespace {

using namespace std::string_literals;

// Eight lines give two entries and two torn ones. The plain text, the GUID one digit short, the
// blank line and the empty object are passed over in silence; a line is named as torn when it
// starts like a record but cannot be read as one.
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
  // The 100 is the file offset at which the text begins, so entries and torn lines carry offsets
  // in the file. Whoever goes back to the text must take the 100 off again, as the line_at call
  // below does.
  index_lines(text, 100, entries, torn);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].guid, 0xaaaaaaaaaaaaaaaaull);
  EXPECT_EQ(entries[0].offset, 100u);
  EXPECT_EQ(entries[1].guid, 0xbbbbbbbbbbbbbbbbull);
  // The line ended in CR LF in the text; both are left off what line_at returns, so a ledger with
  // such line ends gives the same record text.
  EXPECT_EQ(line_at(text, entries[1].offset - 100), "{\"v\":1,\"guid\":\"bbbbbbbbbbbbbbbb\",\"x\":1}");
  ASSERT_EQ(torn.size(), 2u);
  // A glued line is named by where it starts, at the dddd record whose time was cut off. The whole
  // eeee record inside it gets no entry, as the entry count of two shows.
  EXPECT_EQ(torn[0].offset, 100 + text.find("{\"v\":1,\"guid\":\"dddd"));
  EXPECT_FALSE(torn[0].no_line_end);
  EXPECT_EQ(torn[1].offset, 100 + text.find("{\"v\":1,\"guid\":\"cccc"));
  EXPECT_TRUE(torn[1].no_line_end);
  EXPECT_EQ(torn_line_text(torn[1]),
            "a torn record at byte " + std::to_string(torn[1].offset) + " skipped (no line end)");
}

// The GUID has to be a key of the outermost object. One inside a nested object or quoted in a
// string value is stepped over, and blanks around tokens do no harm. The line must also be one
// complete object: a second object after the first, or a missing end, gives no GUID even though a
// good one was already read.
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

// add_line returns true when the line is a record of the set's GUID, also when the set already
// holds an equal one. So the first three calls succeed but make one record, and the v 2 line makes
// the second.
TEST(LedgerLines, EqualRecordsFromTwoPlacesKeepBothSources) {
  RecordSet set(0xaaaaaaaaaaaaaaaaull);
  EXPECT_TRUE(set.add_line(R"({"v":1,"guid":"aaaaaaaaaaaaaaaa"})", "git:r refs/vestrel-ledger/a"));
  EXPECT_TRUE(set.add_line(R"({"v":1,"guid":"aaaaaaaaaaaaaaaa"})", "git:r refs/vestrel-ledger/b"));
  EXPECT_TRUE(set.add_line(R"({"v":1,"guid":"aaaaaaaaaaaaaaaa"})", "git:r refs/vestrel-ledger/a"));
  EXPECT_TRUE(set.add_line(R"({"v":2,"guid":"aaaaaaaaaaaaaaaa"})", "l/ledger.jsonl"));
  ASSERT_EQ(set.records().size(), 2u);
  // The list of sources at an index belongs to the record at the same index. Place a was given
  // twice and is listed once, in the order places were first seen.
  EXPECT_EQ(set.sources()[0],
            (std::vector<std::string>{"git:r refs/vestrel-ledger/a", "git:r refs/vestrel-ledger/b"}));
  EXPECT_EQ(set.sources()[1], (std::vector<std::string>{"l/ledger.jsonl"}));
}

TEST(LedgerLines, SameRecordTwiceIsOneAndADifferentOneIsAConflict) {
  RecordSet set(0xaaaaaaaaaaaaaaaaull);
  EXPECT_TRUE(set.add_line(R"({"v":1,"guid":"aaaaaaaaaaaaaaaa","host":"a"})"));
  // The same keys and values with other blanks between them: taken as the record already held, so
  // no conflict arises.
  EXPECT_TRUE(set.add_line(R"({ "v": 1, "guid": "aaaaaaaaaaaaaaaa", "host": "a" })"));
  EXPECT_FALSE(set.conflict());
  // A line of another GUID, and below it one with no GUID, are turned down with false and leave
  // the set as it was, which the count of one record checks.
  EXPECT_FALSE(set.add_line(R"({"v":1,"guid":"bbbbbbbbbbbbbbbb","host":"a"})"));
  EXPECT_FALSE(set.add_line(R"({"v":1,"host":"a"})"));
  EXPECT_EQ(set.records().size(), 1u);
  // The GUID is compared as a number, so upper-case digits still belong to this set. The host
  // differs from the first record's, and two different records of one GUID are what conflict()
  // reports.
  EXPECT_TRUE(set.add_line(R"({"v":1,"guid":"AAAAAAAAAAAAAAAA","host":"b"})"));
  EXPECT_TRUE(set.conflict());
  EXPECT_EQ(set.records().size(), 2u);
}

// Two lines are one record exactly when they render alike: blanks and
// escapes aside, every key, value and kind of value counts, in order.
TEST(LedgerLines, RecordsAreOneExactlyWhenTheyRenderAlike) {
  // An object left open after its GUID; each case adds the remaining fields and the closing brace.
  const std::string head = R"({"guid":"aaaaaaaaaaaaaaaa",)";
  const struct {
    // Two of the pairs aim at shortcuts in the comparison. The fields a=bc, d= and a=b, cd= both
    // run together as abcd, so keys and values must be kept apart. The arrays [1,2] and [1, 2]
    // differ by a blank alone and still count as two, because blanks inside an array belong to its
    // value.
    std::string a, b;
    bool same;
  } cases[] = {
      {head + R"("host":"a"})", head + R"( "host" : "a" })", true},
      {head + R"("host":"A"})", head + R"("host":"\u0041"})", true},
      {head + R"("size":1})", head + R"("size":"1"})", false},
      {head + R"("a":1,"b":2})", head + R"("b":2,"a":1})", false},
      {head + R"("n":[1,2]})", head + R"("n":[1, 2]})", false},
      {head + R"("a":"bc","d":""})", head + R"("a":"b","cd":""})", false},
      {head + R"("a":""})", head + R"("a":"","a":""})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    RecordSet set(0xaaaaaaaaaaaaaaaaull);
    ASSERT_TRUE(set.add_line(c.a));
    ASSERT_TRUE(set.add_line(c.b));
    EXPECT_EQ(set.records().size(), c.same ? 1u : 2u);
    // The set's verdict is held against the renderer's for the same pair, so a change to one of
    // them that the other does not follow fails here.
    EXPECT_EQ(render_json_record(*parse_json_record(c.a)) == render_json_record(*parse_json_record(c.b)),
              c.same);
  }
  // A line that is no record, read between two, leaves nothing of itself.
  RecordSet set(0xaaaaaaaaaaaaaaaaull);
  ASSERT_TRUE(set.add_line(head + R"("a":"1","b":"2","c":"3"})"));
  // This line breaks off after its last key, when the fields before it may already have been read.
  // The next line has fewer fields than either before it, so a leftover field would show up in the
  // rendering of the second record.
  EXPECT_FALSE(set.add_line(head + R"("x":"9","y":"8","z":)"));
  ASSERT_TRUE(set.add_line(head + R"("a":"1"})"));
  ASSERT_EQ(set.records().size(), 2u);
  EXPECT_EQ(render_json_record(set.records()[1]), head + R"("a":"1"})");
}

TEST(KeySet, ScanFindsKnownGuidBytesOnce) {
  const GuidKey known = 0x8a3f00c15e7209d4ull;
  // The known key is given twice, which must not produce two hits, and a zero key is given as
  // well, which must not match runs of zero bytes.
  KeySet keys({known, 0x1122334455667788ull, 0, known});
  // A GUID is looked for with its highest byte first. The literal needs its s suffix: the third
  // byte is zero, and without the suffix the string would end after two bytes.
  const std::string raw = "\x8a\x3f\x00\xc1\x5e\x72\x09\xd4"s;
  // The zero bytes put the first copy at 3 + 64 = 67, which is not a multiple of eight, so the
  // scan has to try unaligned offsets. The second copy, after xx, is not reported: a GUID gives
  // one hit, at its first place.
  const std::string bytes = std::string(3, '\0') + std::string(64, '\0') + raw + "xx" + raw;
  const std::vector<KeySet::Hit> hits = keys.scan(bytes);
  ASSERT_EQ(hits.size(), 1u);  // and no hit for the zero bytes
  EXPECT_EQ(hits[0].guid, known);
  EXPECT_EQ(hits[0].offset, 67u);
  // At the very end and the very start of the bytes.
  EXPECT_EQ(keys.scan(raw).size(), 1u);
  EXPECT_EQ(keys.scan("abc" + raw).at(0).offset, 3u);
  // Seven bytes are fewer than a GUID has, so there is nothing to compare and the scan must not
  // read past the end. The set without keys on the next line must cope with a scan too.
  EXPECT_TRUE(keys.scan(raw.substr(0, 7)).empty());
  EXPECT_TRUE(KeySet({}).scan(raw).empty());
}

TEST(KeySet, HoldsEveryKeyAndNoOther) {
  std::vector<GuidKey> keys;
  // The multiplier is odd, so multiplying by it modulo 2 to the 64 maps different i to different
  // keys, and none of them is zero. The 20000 keys are therefore distinct although the products
  // overflow, which is well defined for unsigned numbers.
  for (GuidKey i = 1; i <= 20000; ++i) keys.push_back(i * 0x9e3779b97f4a7c15ull);
  const KeySet set(keys);
  for (GuidKey i = 1; i <= 20000; ++i) {
    ASSERT_TRUE(set.contains(i * 0x9e3779b97f4a7c15ull)) << i;
    // The number right after a key is the near miss: a lookup that compared only part of the key
    // could take it for the key itself.
    ASSERT_FALSE(set.contains(i * 0x9e3779b97f4a7c15ull + 1)) << i;
  }
  EXPECT_FALSE(set.contains(0));
}

// A table with no free slot left makes the look-up of a missing key go round
// for ever: the counts where that happens first are the powers of two.
// (Such a fault hangs this test; CTest's time limit turns it red.)
TEST(KeySet, MissingKeysAreTurnedDownAtEveryCount) {
  for (const GuidKey count : std::vector<GuidKey>{1, 2, 3, 4, 7, 8, 15, 16, 17, 31, 32, 64, 1024, 4096}) {
    std::vector<GuidKey> keys;
    for (GuidKey i = 1; i <= count; ++i) keys.push_back(i * 0x9e3779b97f4a7c15ull);
    const KeySet set(keys);
    std::string bytes;
    for (GuidKey i = 1; i <= 64; ++i) {
      // Missing keys carry on the sequence the set was built from, at count + 1 to count + 64. As
      // the multiplier is odd, none of them equals a key in the set.
      const GuidKey missing = (count + i) * 0x9e3779b97f4a7c15ull;
      ASSERT_FALSE(set.contains(missing)) << count << " keys, " << i;
      // The missing key is written out highest byte first, the order scan() reads, so the 64 keys
      // form 512 bytes in which the scan has to turn down each window of eight.
      for (int shift = 56; shift >= 0; shift -= 8) bytes += static_cast<char>(missing >> shift);
    }
    // A set that had lost its keys would pass the checks for missing ones, so the last key put in
    // is asked for as well.
    EXPECT_TRUE(set.contains(keys.back())) << count;
    EXPECT_TRUE(set.scan(bytes).empty()) << count;
  }
}

TEST(ExitStatus, WorstOutcomeDecides) {
  using O = Outcome;
  // From worst to mildest the cases give: error 2, mismatch 5, conflict 4, ambiguous 6, nothing 1,
  // no record 3, found 0. The numbers do not follow that order, so taking the largest would be
  // wrong: conflict with error is 2, not 4. No outcomes at all count as found. The statuses are
  // written as numbers here so that renumbering the constants fails the test.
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
      {{O::kNothing, O::kAmbiguous, O::kNoRecord}, 6},
      {{O::kAmbiguous, O::kConflict}, 4},
      {{O::kAmbiguous, O::kMismatch}, 5},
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
  // The fields of an entry are key, value and whether the value is a JSON string; a number such as
  // the v of a record has false there.
  const JsonRecord record = {{"guid", "0000000000000001", true}};
  const JsonRecord other = {{"guid", "0000000000000001", true}, {"host", "b", true}};
  // Builds a report with one identity for each list of records. An empty outer list is a file in
  // which nothing was found, while a list holding one empty list is a file with a mark that has no
  // record.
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
  // With no ledger asked, the mark alone is enough for found; the same identity with a ledger
  // asked, on the next line, is a missing record.
  EXPECT_EQ(report(false, {{}}), Outcome::kFound);
  EXPECT_EQ(report(true, {{}}), Outcome::kNoRecord);
  EXPECT_EQ(report(true, {{record}}), Outcome::kFound);
  // Identities are judged one by one and the worst decides: the second has no record, so the file
  // as a whole is not found. In the next line the conflict of the first outweighs that.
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
  // From here on this one report is changed step by step, and each expectation builds on the state
  // the lines before it left behind.
  passed_over.identities = {unread};
  EXPECT_EQ(outcome(passed_over), Outcome::kError);
  passed_over.identities[0].records = {record};
  EXPECT_EQ(outcome(passed_over), Outcome::kFound);
  // Mismatches are kept in one list for each record, in the records' order, hence the nested
  // braces around a single text.
  passed_over.identities[0].mismatches = {{"target: ..."}};
  EXPECT_EQ(outcome(passed_over), Outcome::kMismatch);
  // A mismatch outranks a conflict, so it has to be taken away before the conflict between marks
  // can show in the outcome. That conflict counts even though there is just one record.
  passed_over.identities[0].mismatches = {{}};
  passed_over.identities[0].mark_conflict = true;
  EXPECT_EQ(outcome(passed_over), Outcome::kConflict);
  FileReport unlisted;
  unlisted.ledger_asked = true;
  // No identity was found and a ledger could not be read. The answer is an error and not nothing,
  // because the unread ledger might have had something to say.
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
  // This text and time_int name different times on purpose. The report must show the one from
  // time_int, 2025-12-17T12:23:16Z, and leave the text aside.
  mark.time = "Thu Dec 17 03:24:52 2026";
  mark.time_int = "0x6942a0b4";
  mark.user = "alice";
  mark.target = "my app";
  // A lone control byte is shown as a backslash escape. The value stays without quotes, since it
  // has neither a blank nor a quote in it, unlike the target above.
  mark.config = "Release\x9b";
  mark.dirty = "1";
  identity.mark = mark;
  // Values in the record's own lines are escaped but not quoted: the quotes around 7 stay as they
  // are, while the line break and the backslash are written as escapes. In the summary line the
  // revision, which was left empty, appears as a dash.
  identity.records = {{{"v", "1", false}, {"host", "ci \"7\"\nx\\", true}}};
  report.identities.push_back(identity);
  EXPECT_EQ(render_text(report),
            "out/app: guid 8a3f00c15e7209d4 target \"my app\" config Release\\x9b revision - (dirty) built "
            "2025-12-17T12:23:16Z by alice\n"
            "  v: 1\n"
            "  host: ci \"7\"\\nx\\\\\n");
}

// A long report handed over in pieces: more than one piece, and together
// the bytes of the whole, for the text and JSON of a GUID and the text of
// a file.
TEST(Report, PiecesMakeTheWhole) {
  GuidReport guid;
  guid.guid = 0x8a3f00c15e7209d4ull;
  FileReport file;
  file.file = "app";
  file.ledger_asked = true;
  for (int i = 0; i < 80; ++i) {
    // Eighty values of 20000 bytes make about 1.6 MB, enough to need more than one piece and far
    // below the 16 MiB at which the collector below stops adding. The host differs in each record,
    // so the GUID's report is a conflict of 80.
    const JsonRecord record = {{"guid", "8a3f00c15e7209d4", true},
                               {"host", "h" + std::to_string(i) + std::string(20000, 'v'), true}};
    guid.records.push_back(record);
    guid.sources.push_back({"ledger/ledger.jsonl"});
    Identity identity;
    // The file's report gets 80 different GUIDs with one record each, so it is long through its
    // identities, where the GUID's report is long through its records.
    identity.guid = GuidKey{0x8a3f00c15e7209d4ull} + static_cast<unsigned>(i);
    identity.records = {record};
    file.identities.push_back(identity);
  }
  // The pieces joined, and how many; a piece that repeats what came before
  // shows as a longer text, not as ever more memory.
  const auto pieces = [](auto render) {
    // Takes a function that is handed the sink, so the same collecting code serves the three
    // renderers; the second member counts the calls made to the sink.
    std::pair<std::string, int> out;
    render([&](const std::string& piece) {
      if (out.first.size() < (16u << 20)) out.first += piece;
      ++out.second;
    });
    return out;
  };
  const auto text = pieces([&](const Print& print) { render_text(guid, print); });
  const auto json = pieces([&](const Print& print) { render_json(guid, print); });
  const auto files = pieces([&](const Print& print) { render_text(file, print); });
  EXPECT_GT(text.second, 1);
  EXPECT_GT(json.second, 1);
  EXPECT_GT(files.second, 1);
  EXPECT_EQ(text.first, render_text(guid));
  EXPECT_EQ(json.first, render_json(guid));
  EXPECT_EQ(files.first, render_text(file));
  // rfind with position 0 can match at the very start and nowhere else, so this checks how the
  // report begins without comparing the whole of it.
  EXPECT_EQ(render_text(guid).rfind("guid 8a3f00c15e7209d4\n  conflict: 80 different records\n  record 1:\n  "
                                    "  guid: 8a3f00c15e7209d4\n",
                                    0),
            0u);
}

TEST(Report, WhereAnImageOrACoreGaveTheIdentity) {
  Mark mark;
  mark.guid = "8a3f00c15e7209d4";
  // No time_int is set in this mark, so the report has no time to convert and shows this text as
  // it stands, as in built T.
  mark.time = "T";
  mark.user = "alice";
  mark.target = "fw";
  const auto identity = [](GuidKey guid, std::optional<Mark> m, std::uint64_t offset,
                           std::optional<std::uint64_t> address, std::string build_id, std::string module) {
    Identity i;
    i.guid = guid;
    i.mark = std::move(m);
    i.offset = offset;
    i.address = address;
    i.build_id = std::move(build_id);
    i.module = std::move(module);
    return i;
  };
  const auto file = [](std::string name, bool asked, std::vector<Identity> identities, std::string image,
                       bool core, std::vector<CoreModule> modules) {
    FileReport r;
    r.file = std::move(name);
    r.ledger_asked = asked;
    r.identities = std::move(identities);
    r.image = std::move(image);
    r.core = core;
    r.modules = std::move(modules);
    return r;
  };
  // An address is shown in text as hexadecimal with eight digits, or sixteen once it is above 32
  // bits, and in JSON as a decimal number: 0x08000100 is 134217984. A core's modules are always in
  // its JSON, with path and build-id but not the load address; the text lists them when no
  // identity was found.
  const struct {
    const char* name;
    FileReport report;
    // Only the end of the JSON is compared, which is where the address, image and module fields
    // stand; the extra 1 in the substr below makes room for the closing line end.
    std::string text, json_tail;
  } cases[] = {
      {"mark in an image",
       file("fw.hex", false, {identity(0x8a3f00c15e7209d4ull, mark, 0x100, 0x08000100, "", "")}, "Intel HEX",
            false, {}),
       "fw.hex: guid 8a3f00c15e7209d4 at 0x08000100 (Intel HEX) target fw config - revision - built T by "
       "alice\n",
       R"("records":[],"sources":[],"mismatches":[],"address":134217984,"image":"Intel HEX"}]})"},
      {"raw bytes above 4 GiB",
       file("fw.srec", true, {identity(0x8a3f00c15e7209d4ull, std::nullopt, 8, 0x100000008ull, "", "")},
            "S-record", false, {}),
       "fw.srec: guid 8a3f00c15e7209d4 (no mark: the GUID's bytes at 0x0000000100000008 (S-record))\n"
       "  no record in the ledgers\n",
       R"("records":[],"sources":[],"mismatches":[],"address":4294967304,"image":"S-record"}]})"},
      {"build-id of a core's module",
       file("core", true,
            {identity(0x8a3f00c15e7209d4ull, std::nullopt, 0, std::nullopt, "abcd0123", "/bin/app")}, "",
            true, {{"/bin/app", 0x400000, "abcd0123"}}),
       "core: guid 8a3f00c15e7209d4 (no mark: build-id abcd0123 of /bin/app)\n  no record in the ledgers\n",
       R"("found_by":"build-id","offset":0,"mark":null,"records":[],"sources":[],"mismatches":[],"build_id":"abcd0123","module":"/bin/app"}],)"
       R"("modules":[{"path":"/bin/app","build_id":"abcd0123"}]})"},
      {"core with nothing found shows its build-ids",
       file("core", false, {}, "", true, {{"/bin/app", 0x400000, "abcd0123"}}),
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
  // A multimap, because several records may carry one build-id: aaaa and cccc share it here and
  // both must be kept. The record without a build-id, the one whose value is not hex and the torn
  // last line add nothing.
  std::multimap<std::string, GuidKey> ids;
  index_build_ids(text, ids);
  BuildIdIndex none;
  EXPECT_TRUE(none.find("0123456789abcdef0123456789abcdef01234567").empty());
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids.count("0123456789abcdef0123456789abcdef01234567"), 2u);

  // The accepted lengths run from 16 digits to 64 and must be even, since two digits make a byte:
  // 17 lies inside the range and is still refused.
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
      {{"--guid", "--json", "a"}, false, {}, {}, false},
      {{"--guid", "--ledger", "d", "8a3f00"}, true, {"d"}, {"8a3f00"}, false},
  };
  for (const auto& c : cases) {
    std::string error;
    const std::optional<Options> options = parse_options(c.args, error);
    // An assertion, so that the test stops on a mismatch and the options are not read where there
    // are none.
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

// The front door: what each command line asks for, or the one line naming
// what is wrong.
TEST(Options, FrontDoorTable) {
  const struct {
    std::vector<std::string> args;
    const char* error;  // null: accepted
    // Looked at for accepted command lines alone, like help and version: for a refused one the
    // loop goes on once the error text has been compared.
    Command command;
    bool help, version;
  } cases[] = {
      {{"--help"}, nullptr, Command::kLookup, true, false},
      {{"-h"}, nullptr, Command::kLookup, true, false},
      {{"--version"}, nullptr, Command::kLookup, false, true},
      {{"list", "--help"}, nullptr, Command::kList, true, false},
      {{"publish", "-h"}, nullptr, Command::kPublish, true, false},
      {{"list"}, nullptr, Command::kList, false, false},
      {{"publish", "led", "out"}, nullptr, Command::kPublish, false, false},
      {{"--foo"}, "unknown option --foo", Command::kLookup, false, false},
      {{"-x", "app"}, "unknown option -x", Command::kLookup, false, false},
      {{}, "missing FILE, DIR or GUID to look up", Command::kLookup, false, false},
      {{"--ledger"}, "--ledger needs a value", Command::kLookup, false, false},
      {{"list", "--guid"}, "unknown option --guid", Command::kList, false, false},
      {{"list", "--version"}, "unknown option --version", Command::kList, false, false},
      {{"list", "app"}, "list: unexpected argument app", Command::kList, false, false},
      {{"list", "--since", "yesterday"},
       "--since: not a time: yesterday (YYYY-MM-DD, YYYY-MM-DDThh:mm:ssZ or @SECONDS)",
       Command::kList,
       false,
       false},
      {{"list", "--target"}, "--target needs a value", Command::kList, false, false},
      {{"publish", "led"}, "publish: missing LEDGER or OUTDIR", Command::kPublish, false, false},
      {{"publish", "a", "b", "c"}, "publish: unexpected argument c", Command::kPublish, false, false},
      {{"publish", "--json", "a", "b"}, "unknown option --json", Command::kPublish, false, false},
  };
  for (const auto& c : cases) {
    std::string error;
    const std::optional<Options> options = parse_options(c.args, error);
    // The last argument names the case, because the first is often just list or publish and would
    // not tell the cases apart.
    const std::string name = c.args.empty() ? "(none)" : c.args.back();
    if (c.error) {
      EXPECT_FALSE(options.has_value()) << name;
      EXPECT_EQ(error, c.error) << name;
      continue;
    }
    ASSERT_TRUE(options.has_value()) << name << ": " << error;
    EXPECT_EQ(options->command, c.command) << name;
    EXPECT_EQ(options->help, c.help) << name;
    EXPECT_EQ(options->version, c.version) << name;
  }
  std::string error;
  const std::optional<Options> list =
      parse_options({"list", "--target=app", "--since", "2026-12-17", "--ledger", "a", "--json"}, error);
  ASSERT_TRUE(list.has_value()) << error;
  EXPECT_EQ(list->target, "app");
  // A date without a time stands for its first second in UTC: 2026-12-17T00:00:00Z.
  EXPECT_EQ(list->since, 1797465600);
  EXPECT_EQ(list->ledgers, std::vector<std::string>{"a"});
  EXPECT_TRUE(list->json);
  EXPECT_EQ(parse_push_options({"--help"}, error)->help, true);
  EXPECT_FALSE(parse_push_options({"--frob"}, error).has_value());
  EXPECT_EQ(error, "push: unknown option --frob");
}

TEST(Options, LedgerListFromTheEnvironment) {
  // Runs of blanks and tabs separate names and give no empty ones, also at both ends. A colon does
  // not separate, so git:c and a URL come through whole.
  const struct {
    const char* text;
    std::vector<std::string> names;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"a", {"a"}},
      {" a  b\tgit:c https://x/y ", {"a", "b", "git:c", "https://x/y"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_ledger_list(c.text), c.names) << c.text;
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
  // push takes no operands, a builder's name may not contain a slash, and a remote that starts
  // with a dash is refused even where a value is expected.
  EXPECT_FALSE(parse_push_options({"file"}, error).has_value());
  EXPECT_FALSE(parse_push_options({"--builder", "a/b"}, error).has_value());
  EXPECT_FALSE(parse_push_options({"--remote", "--upload-pack=x"}, error).has_value());
  // Dots inside a name are fine, but not at its start and not two in a row. That, the ending
  // .lock, the blank and the colon are also what git refuses in part of a ref name. The slash is
  // refused as well, which keeps the name a single part.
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

// Nothing from a mark or a record may act on the terminal: each control,
// C1 in both its forms, and each bidirectional control is shown escaped;
// printable text of any script stays as it is.
TEST(TerminalText, EscapesWhatCouldActOnATerminal) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"tab\there", "tab\\there"},
      {"line\nbreak", "line\\nbreak"},
      {"back\\slash", "back\\\\slash"},
      {"\x1b[31mred", "\\u001b[31mred"},
      {"bell\x07", "bell\\u0007"},
      {"del\x7f", "del\\u007f"},
      {"csi\x9b", "csi\\x9b"},                 // a lone C1 byte
      {"\x80\x9f", "\\x80\\x9f"},              // both ends of C1
      {"u+009b\xc2\x9b", "u+009b\\u009b"},     // C1 as UTF-8
      {"\xc2\x80\xc2\x9f", "\\u0080\\u009f"},  // both ends, as UTF-8
      {"nbsp\xc2\xa0ok", "nbsp\xc2\xa0ok"},    // U+00A0 is text
      {"rlo\xe2\x80\xae"
       "evil",
       "rlo\\u202eevil"},  // U+202E
      {"\xe2\x80\xaa\xe2\x80\xac", "\\u202a\\u202c"},
      {"\xe2\x81\xa6\xe2\x81\xa9", "\\u2066\\u2069"},  // isolates
      {"\xe2\x80\x8e\xe2\x80\x8f", "\\u200e\\u200f"},  // marks
      {"\xd8\x9c", "\\u061c"},                         // Arabic letter mark
      {"\xe2\x80\xaf", "\xe2\x80\xaf"},                // U+202F is a space, not a control
      {"caf\xc3\xa9 \xe6\x97\xa5\xf0\x9f\x99\x82", "caf\xc3\xa9 \xe6\x97\xa5\xf0\x9f\x99\x82"},
      {"over\xc0\xaflong", "over\\xc0\\xaflong"},  // overlong '/'
      {"cut\xe2\x80", "cut\\xe2\\x80"},            // truncated sequence
      {"sur\xed\xa0\x80", "sur\\xed\\xa0\\x80"},   // a surrogate
      {"nul\0x"s, "nul\\u0000x"},
  };
  for (const auto& c : cases) EXPECT_EQ(terminal_safe(c.in), c.out) << c.in;
}

TEST(TerminalText, SummaryValuesCannotForgeAField) {
  // The summary line separates its fields by blanks, so a value with a blank or a quote in it is
  // put in quotes, and an empty one becomes a dash. A line break is escaped first and leaves no
  // blank behind, so x and y stay unquoted.
  const struct {
    std::string in, out;
  } cases[] = {
      {"", "-"},
      {"Release", "Release"},
      {"Release revision 0000 built", "\"Release revision 0000 built\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\"b", "\"a\\\"b\""},
      {"x\ny", "x\\ny"},
      {"x\xe2\x80\xae y", "\"x\\u202e y\""},
  };
  for (const auto& c : cases) EXPECT_EQ(summary_value(c.in), c.out) << c.in;
}

TEST(TimeIso, TimeIntToIsoUtcAndBack) {
  // The 0x is required, in either case, and leading zeros are allowed. Seventeen digits starting
  // with 1 need 65 bits and are refused rather than wrapped. The last second of the year 9999 is
  // the end of the range, as the ISO text has four digits for the year.
  const struct {
    const char* time_int;
    const char* iso;  // null: not a usable time_int
  } cases[] = {
      {"0x0", "1970-01-01T00:00:00Z"},
      {"0x6942a0b4", "2025-12-17T12:23:16Z"},
      {"0X6942A0B4", "2025-12-17T12:23:16Z"},
      {"0x386d4380", "2000-01-01T00:00:00Z"},
      {"0x38a0f47f", "2000-02-09T05:00:47Z"},
      {"0x7fffffff", "2038-01-19T03:14:07Z"},
      {"0x00000000ffffffff", "2106-02-07T06:28:15Z"},
      {"0x3afff4417f", "9999-12-31T23:59:59Z"},
      {"0x3afff44180", nullptr},  // year 10000
      {"", nullptr},
      {"0x", nullptr},
      {"6942a0b4", nullptr},
      {"0x6942g0b4", nullptr},
      {"0x10000000000000000", nullptr},
  };
  for (const auto& c : cases) {
    const std::optional<std::int64_t> seconds = parse_time_int(c.time_int);
    // Either step may refuse the value, and the table does not say which: a null iso means that no
    // text comes out at the end.
    const std::optional<std::string> iso = seconds ? iso_utc(*seconds) : std::nullopt;
    EXPECT_EQ(iso.has_value(), c.iso != nullptr) << c.time_int;
    if (iso && c.iso) {
      EXPECT_EQ(*iso, c.iso) << c.time_int;
      EXPECT_EQ(parse_since(*iso), seconds) << c.iso;  // the ISO text reads back
    }
  }
  // Before 1970 the day must be rounded down. Plain division of -1 by 86400 gives day 0, which
  // would be the wrong date.
  EXPECT_EQ(iso_utc(-1), "1969-12-31T23:59:59Z");
  // 2000 is divisible by 100 but also by 400, so it has a 29 February.
  EXPECT_EQ(iso_utc(951782400), "2000-02-29T00:00:00Z");
}

TEST(TimeIso, SinceValues) {
  // The Z may be left out and the time is UTC all the same; seconds may not be left out. 03:24:52
  // is 12292 seconds after midnight, hence 1797465600 + 12292 = 1797477892. After @ come digits
  // without a sign. Dates are checked against the calendar: 29 February passes for 2024 and not
  // for 2023.
  const struct {
    const char* text;
    std::optional<std::int64_t> seconds;
  } cases[] = {
      {"2026-12-17", 1797465600},
      {"2026-12-17T03:24:52Z", 1797477892},
      {"2026-12-17T03:24:52", 1797477892},
      {"@1797477892", 1797477892},
      {"2024-02-29", 1709164800},
      {"2023-02-29", std::nullopt},
      {"2026-13-01", std::nullopt},
      {"2026-12-17T24:00:00Z", std::nullopt},
      {"2026-12-17 03:24:52", std::nullopt},
      {"2026-12-17T03:24Z", std::nullopt},
      {"@", std::nullopt},
      {"@-5", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_since(c.text), c.seconds) << c.text;
}

TEST(Builds, GuidPrefixes) {
  // A prefix has 6 to 15 digits in either case. Five are too few, and all sixteen are a whole GUID
  // and no longer a prefix.
  const struct {
    const char* text;
    bool prefix;
    bool matches;  // 8a3f00c15e7209d4
  } cases[] = {
      {"8a3f00", true, true},  {"8A3F00C15E7209D", true, true},    {"8a3f01", true, false},
      {"8a3f0", false, false}, {"8a3f00c15e7209d4", false, false}, {"8a3f0g", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    const std::optional<GuidPrefix> prefix = parse_guid_prefix(c.text);
    EXPECT_EQ(prefix.has_value(), c.prefix) << c.text;
    if (prefix) {
      EXPECT_EQ(prefix->matches(0x8a3f00c15e7209d4ull), c.matches) << c.text;
    }
  }
}

// The order of the fields matters: a test below replaces the revision by its position, index 5.
// The host has a blank so that it needs quotes in a listing, and the user holds the characters
// HTML gives a meaning to.
JsonRecord build_record(const std::string& guid, const std::string& time_int, const std::string& target) {
  return {{"v", "1", false},        {"guid", guid, true},        {"time_int", time_int, true},
          {"target", target, true}, {"config", "Release", true}, {"revision", "3f1c2a9d", true},
          {"dirty", "1", true},     {"host", "ci 7", true},      {"user", "<b>&'\"", true}};
}

TEST(Builds, NewestFirstFilteredAndShown) {
  // Given out of order on purpose. Builds 3 and 4 share a second, build 2 is one second newer, and
  // build 1 has a time_int that cannot be read and so has no time.
  std::vector<Build> builds = {
      make_build(0x3, build_record("0000000000000003", "0x6942a0b4", "app")),
      make_build(0x1, build_record("0000000000000001", "bad", "app")),
      make_build(0x2, build_record("0000000000000002", "0x6942a0b5", "lib")),
      make_build(0x4, build_record("0000000000000004", "0x6942a0b4", "app")),
  };
  sort_newest_first(builds);
  std::vector<GuidKey> order;
  for (const Build& b : builds) order.push_back(b.guid);
  EXPECT_EQ(order, (std::vector<GuidKey>{0x2, 0x3, 0x4, 0x1}));  // same time: by GUID; no time last
  EXPECT_EQ(render_build_line(builds[0]),
            "2025-12-17T12:23:17Z 0000000000000002 lib Release 3f1c2a9d-dirty \"ci 7\"\n");
  EXPECT_EQ(render_build_line(builds[3]), "- 0000000000000001 app Release 3f1c2a9d-dirty \"ci 7\"\n");
  // A build without a usable time keeps its time fields, as null, and the record is passed on
  // unchanged with its unreadable time_int.
  EXPECT_EQ(render_build_json(builds[3]),
            "{\"schema\":1,\"guid\":\"0000000000000001\",\"time_unix\":null,\"time_iso\":null,\"record\":" +
                render_json_record(builds[3].record) + "}\n");
  EXPECT_EQ(render_build_json(builds[0]).substr(0, 94),
            "{\"schema\":1,\"guid\":\"0000000000000002\",\"time_unix\":1765974197,\"time_iso\":\"2025-12-"
            "17T12:23:17Z\"");
  // Filters the sorted builds, so the expected lists keep the newest-first order.
  const auto kept = [&](std::optional<std::string> target, std::optional<std::int64_t> since) {
    BuildFilter filter;
    filter.target = std::move(target);
    filter.since = since;
    std::vector<GuidKey> out;
    for (const Build& b : builds)
      if (keep(b, filter)) out.push_back(b.guid);
    return out;
  };
  EXPECT_EQ(kept(std::nullopt, std::nullopt), (std::vector<GuidKey>{0x2, 0x3, 0x4, 0x1}));
  EXPECT_EQ(kept("app", std::nullopt), (std::vector<GuidKey>{0x3, 0x4, 0x1}));
  // The target has to match in full; the start of a name is not enough.
  EXPECT_EQ(kept("ap", std::nullopt), (std::vector<GuidKey>{}));
  // The bound is inclusive: the build stamped in that very second is kept. A build without a time
  // drops out as soon as a bound is set, which is why 0x1 is missing from the next line although
  // its target fits.
  EXPECT_EQ(kept(std::nullopt, 0x6942a0b5), (std::vector<GuidKey>{0x2}));
  EXPECT_EQ(kept("app", 0x6942a0b4), (std::vector<GuidKey>{0x3, 0x4}));
}

TEST(PublishPage, ValuesAreEscapedAndNothingIsFetched) {
  EXPECT_EQ(html_escape("<a href='x'>&\"</a>"), "&lt;a href=&#39;x&#39;&gt;&amp;&quot;&lt;/a&gt;");
  JsonRecord hostile = build_record("8a3f00c15e7209d4", "0x6942a0b4", "<script>alert(1)</script>");
  hostile[5].value = "\"><img src=x onerror=alert(1)>";  // revision
  const std::string page = render_index_html({make_build(0x8a3f00c15e7209d4ull, hostile)});
  // The target and the revision go into attributes, where a bare quote would end the value early,
  // so quotes have to be escaped there as well as angle brackets.
  EXPECT_NE(
      page.find("<tr data-guid=\"8a3f00c15e7209d4\" data-target=\"&lt;script&gt;alert(1)&lt;/script&gt;\" "
                "data-revision=\"&quot;&gt;&lt;img src=x onerror=alert(1)&gt;\">"),
      std::string::npos)
      << page;
  EXPECT_NE(page.find("<td>&lt;b&gt;&amp;&#39;&quot;</td>"), std::string::npos);
  EXPECT_EQ(page.find("<script>alert"), std::string::npos);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  // One script, ours; nothing loaded from elsewhere.
  EXPECT_EQ(page.find("<script", page.find("<script") + 1), std::string::npos);
  // Both searches must stop at the same place: the first src= in the page is the one from the
  // escaped revision, so none stands before it. The next line does the same for http, whose first
  // use has to be http-equiv.
  EXPECT_EQ(page.find("src="), page.find("src=x"));
  EXPECT_EQ(page.find("http"), page.find("http-equiv"));
  EXPECT_NE(page.find("default-src 'none'"), std::string::npos);
}

}  // namespace
TEST(RecordCheck, WhatTheMarkOrTheFileContradicts) {
  // A cut value as a mark holds it: exactly the longest length, with its last three characters
  // being dots. The length is what tells a cut from a value that happens to end in dots, such as
  // app... in the table.
  const std::string cut = std::string(kLongestWrittenMarkValue - 3, 'c') + "...";
  const struct {
    const char* name;
    std::string record_config, mark_config;
    // The SHA-256 is compared when the record's size equals the file's, 4 bytes here. With another
    // size the file may be a stripped copy whose hash has to differ, so neither the size nor the
    // hash counts as a disagreement.
    std::string size;  // the record's; the file has 4 bytes
    std::string sha256;
    std::size_t disagreements;
  } cases[] = {
      {"the same values", "Release", "Release", "9", "", 0},
      {"another configuration", "Release", "Debug", "9", "", 1},
      {"the mark cut a long value to its room", std::string(5000, 'c'), cut, "9", "", 0},
      {"a cut value whose kept part differs", std::string(5000, 'd'), cut, "9", "", 1},
      {"a short value ending in dots is no cut", "app-evil", "app...", "9", "", 1},
      {"the file's size, another SHA-256", "Release", "Release", "4", std::string(64, '0'), 1},
      {"the file's size and SHA-256", "Release", "Release", "4", sha256_hex("file"), 0},
      {"another size: a stripped copy, not checked", "Release", "Release", "5", std::string(64, '0'), 0},
  };
  for (const auto& c : cases) {
    Mark mark;
    mark.target = "app";
    mark.user = "alice";
    mark.config = c.mark_config;
    JsonRecord record = {{"target", "app", true},
                         {"user", "alice", true},
                         {"config", c.record_config, true},
                         {"size", c.size, false}};
    // Cases with an empty hash get a record without the field, so they test the mark's values
    // alone.
    if (!c.sha256.empty()) record.push_back({"sha256", c.sha256, true});
    EXPECT_EQ(record_disagreements(record, &mark, "file").size(), c.disagreements) << c.name;
  }
}

}  // namespace vestrel::id
