// The formats vestrel-link writes and vestrel-id reads: the GUID's text,
// the mark, JSON and the ledger record; and each one written by the link
// read back by the lookup.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "format_samples.h"
#include "formats/guid_text.h"
#include "formats/json.h"
#include "formats/ledger_record.h"
#include "formats/mark.h"

namespace vestrel {
namespace {

using namespace std::string_literals;

// Checks each format from both ends: tables of literal text pin down what the parsers take and
// what the renderers write, and the round trips feed rendered output to the parsers. This helper
// spells out a mark by hand, without render_mark(), so the parser and scanner tests that use it
// don't depend on the writer. Where the writer is under test, the input comes from samples::mark()
// or samples::record() with a few fields changed. find_marks() is given whole strings, while
// scanned() hands the same kind of bytes to a MarkScanner in pieces and must get equal results.
// The tests share no state, so their order does not matter.
std::string mark_text(const std::string& guid, const std::string& target = "app",
                      const std::string& dirty = "0") {
  // The closing NUL is part of a complete mark. It is added as a char because a "\0" at the end of
  // a literal would be lost when the literal is taken as a C string.
  return "\xffVESTREL-MARK/1\nguid=" + guid +
         "\ntime=Thu Dec 17 03:24:52 2026\ntime_int=0x6942a0b4\nuser=alice\ntarget=" + target +
         "\nconfig=Release\nrevision=0123abcd\ndirty=" + dirty + "\nend\n" + '\0';
}

// The parser takes exactly 16 hex digits in either case, but the written form is lower case, so
// the two functions disagree on "8A3F00C15E7209D4". The "0x" row is also 16 characters long, so it
// is the 'x' that gets it refused, not the length.
TEST(GuidText, Table) {
  const struct {
    std::string text;
    std::optional<GuidKey> key;
    bool as_written;  // as marks and records write it
  } cases[] = {
      {"8a3f00c15e7209d4", 0x8a3f00c15e7209d4ull, true},
      {"8A3F00C15E7209D4", 0x8a3f00c15e7209d4ull, false},
      {"8a3f00c15E7209d4", 0x8a3f00c15e7209d4ull, false},
      {"0000000000000000", 0ull, true},
      {"ffffffffffffffff", ~0ull, true},
      {"8a3f00c15e7209d", std::nullopt, false},
      {"8a3f00c15e7209d40", std::nullopt, false},
      {"8a3f00c15e7209dg", std::nullopt, false},
      {"0x3f00c15e7209d4", std::nullopt, false},
      {"", std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_guid_text(c.text), c.key) << c.text;
    EXPECT_EQ(is_guid_text(c.text), c.as_written) << c.text;
  }
  EXPECT_EQ(guid_text(0x8a3f00c15e7209d4ull), "8a3f00c15e7209d4");
  // Small keys are padded with zeros to 16 digits; without the padding, parse_guid_text() would
  // refuse the text.
  EXPECT_EQ(guid_text(0x1ull), "0000000000000001");
  // The first byte is the most significant: 0x8a leads the bytes and also the number, whatever the
  // machine's own byte order.
  const unsigned char bytes[8] = {0x8a, 0x3f, 0x00, 0xc1, 0x5e, 0x72, 0x09, 0xd4};
  EXPECT_EQ(guid_from_bytes(bytes), 0x8a3f00c15e7209d4ull);
}

// Each value ends at a line end, so one that held a line end or a NUL would break the layout; both
// become '?'. The expected text stops after "end\n": render_mark() leaves the closing NUL to its
// caller, which is why other tests append one.
TEST(Mark, RenderedInTheFixedFormat) {
  Mark mark = samples::mark();
  mark.user = "a\nb";
  // The length is given because a string built from the bare literal would stop at the NUL and
  // hold just "t".
  mark.target = std::string("t\0u", 3);
  EXPECT_EQ(render_mark(mark),
            "\xffVESTREL-MARK/1\nguid=9ae500283a767a9e\ntime=Tue Nov 14 22:13:20 2023\ntime_int=0x6553F100\n"
            "user=a?b\ntarget=t?u\nconfig=Release\nrevision=0123456789abcdef0123456789abcdef01234567\n"
            "dirty=0\nend\n");
}

TEST(Mark, FoundInBytesAroundIt) {
  const Mark one = samples::mark();
  Mark two = samples::mark();
  two.guid = "0000000000000001";
  two.dirty = "";
  const std::string a = render_mark(one) + std::string(1, '\0');
  const std::string b = render_mark(two) + std::string(1, '\0');
  const std::string torn = a.substr(0, a.size() - 1);  // no NUL after "end\n"
  // The 'x' after the torn copy stands where its NUL should be, and the last magic has no fields
  // after it, so neither may add a mark. The literal is split after \x7f because 'E' is a hex
  // digit and would be read as part of the escape.
  const std::string text =
      "\x7f"
      "ELF" +
      std::string(3, '\0') + a + "junk" + torn + "x" + b + "\xffVESTREL-MARK/1\n";
  const std::vector<Mark> marks = find_marks(text);
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks[0].guid, one.guid);
  EXPECT_EQ(marks[0].target, "app");
  EXPECT_EQ(marks[0].revision, one.revision);
  EXPECT_EQ(marks[1].guid, "0000000000000001");
  EXPECT_EQ(marks[1].dirty, "");
}

TEST(Mark, WellFormedMarkIsRead) {
  // A target with a space shows that a value runs to the end of its line, not to the first blank.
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

// A value may be empty, but its key and line must still be there; the GUID is the one field filled
// in here. Dropping the config line altogether is refused in MalformedTable.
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
  // The lengths run from nothing at all up to the whole mark less its NUL, so the last round shows
  // that "end\n" without the NUL is not enough.
  for (std::size_t size = 0; size < whole.size(); ++size)
    EXPECT_FALSE(parse_mark(whole.substr(0, size)).has_value()) << size;
}

TEST(Mark, MalformedTable) {
  const std::string good = mark_text("8a3f00c15e7209d4");
  // Swaps the first occurrence of |from| in a copy of the good mark, so each case differs from an
  // accepted mark by one change. A pattern that is not there is reported, and replace() then
  // throws on the npos position, so a stale pattern cannot pass as a refused mark.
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
  // Forty bytes hold the 16 of the magic, the 22 of the GUID's line and the "ti" of the next key,
  // so the scan meets a valid GUID before the mark breaks off.
  const std::string broken = mark_text("cccccccccccccccc").substr(0, 40);
  // Noise with 0xff bytes, a damaged mark, two identities, the first again
  // (the same bytes: one identity), the first GUID with other fields (kept:
  // the caller calls it a conflict), and a mark cut off at the end.
  const std::string later = mark_text("aaaaaaaaaaaaaaaa", "later");
  const std::string bytes =
      "\xff\xff\x7f"
      "ELF" +
      broken + a + "\xff\xffVESTREL" + b + a + later + a.substr(0, a.size() - 1);
  // The marks come in the order first met. Repeating all the fields of |a| adds nothing, but
  // |later|, with the same GUID and another target, counts as a third mark.
  const std::vector<Mark> marks = find_marks(bytes);
  ASSERT_EQ(marks.size(), 3u);
  EXPECT_EQ(marks[2].guid, "aaaaaaaaaaaaaaaa");
  EXPECT_EQ(marks[2].target, "later");
  // Counted from the end: only the cut copy of |a|, one byte short, follows |later|.
  EXPECT_EQ(marks[2].offset, bytes.size() - later.size() - (a.size() - 1));
  EXPECT_EQ(marks[0].guid, "aaaaaaaaaaaaaaaa");
  EXPECT_EQ(marks[0].target, "first");
  // The 6 bytes are the two 0xff, the 0x7f and "ELF". Further down, 9 stands for the two 0xff and
  // "VESTREL" between the first two marks.
  EXPECT_EQ(marks[0].offset, 6 + broken.size());
  EXPECT_EQ(marks[1].guid, "bbbbbbbbbbbbbbbb");
  EXPECT_EQ(marks[1].target, "second");
  EXPECT_EQ(marks[1].offset, 6 + broken.size() + a.size() + 9);
}

TEST(Mark, SizeIsTheBytesFromMagicToEnd) {
  for (const std::string& text : {mark_text("aaaaaaaaaaaaaaaa", ""), mark_text("bbbbbbbbbbbbbbbb", "app")}) {
    const std::optional<Mark> mark = parse_mark(text);
    ASSERT_TRUE(mark.has_value());
    // The size leaves out the NUL, so a caller stepping past a mark must add one. The first text
    // has an empty target, whose key and line end still count.
    EXPECT_EQ(mark_size(*mark) + 1, text.size());  // and the NUL
  }
}

TEST(Mark, NoneInPlainBytes) {
  EXPECT_TRUE(find_marks("").empty());
  EXPECT_TRUE(find_marks("no mark").empty());
  EXPECT_TRUE(find_marks("\xff").empty());
  // Any 0xff may be the start of a magic, so a run of them makes the search begin again at byte
  // after byte. The next case has the magic without its line end, which belongs to it.
  EXPECT_TRUE(find_marks(std::string(1000, '\xff')).empty());
  EXPECT_TRUE(find_marks("\xffVESTREL-MARK/1").empty());
}

// What a scan in blocks finds, as "guid target @offset" lines.
std::vector<std::string> scanned(std::string_view bytes, const std::vector<std::size_t>& cuts) {
  // |cuts| are offsets into the whole of |bytes| and must not decrease, since each block's length
  // is the cut less the one before it. With no cuts the bytes go in as one block, and a cut at 0
  // or at the end makes an empty block, which the scanner must accept.
  MarkScanner scanner;
  std::size_t from = 0;
  for (const std::size_t cut : cuts) {
    scanner.add(bytes.substr(from, cut - from));
    from = cut;
  }
  scanner.add(bytes.substr(from));
  std::vector<std::string> out;
  for (const Mark& mark : scanner.finish())
    out.push_back(mark.guid + " " + mark.target + " @" + std::to_string(mark.offset));
  return out;
}

// Every way of cutting the bytes into blocks finds the same marks at the
// same offsets: a cut inside the magic, inside a value, right after "end\n"
// before its NUL; blocks of one byte; a mark cut off by the end of the file.
TEST(MarkScanner, EveryCutFindsTheSameMarks) {
  const std::string a = mark_text("aaaaaaaaaaaaaaaa", "first");
  const std::string b = mark_text("bbbbbbbbbbbbbbbb", "second");
  // Nine bytes of the magic, "\xffVESTREL-", run straight into the real mark. A scanner that gives
  // up a partial match must not skip the 0xff that begins the next one.
  const std::string head =
      "\x7f"
      "ELF\xff\xff"s +
      std::string(kMarkMagic).substr(0, 9);
  // A magic's start, two identities, the first again (one identity), a
  // damaged one, and the first cut short by the end of the file.
  const std::string bytes =
      head + a + "\xff" + b + a + mark_text("cccccccccccccccc").substr(0, 60) + a.substr(0, a.size() - 1);
  // The second offset has one more byte for the stray 0xff between the marks. Offsets count from
  // the start of all the bytes, not of the block a mark was found in.
  const std::vector<std::string> expected = {
      "aaaaaaaaaaaaaaaa first @" + std::to_string(head.size()),
      "bbbbbbbbbbbbbbbb second @" + std::to_string(head.size() + a.size() + 1)};
  // The uncut scan is asserted first, so a wrong expectation stops the test here instead of
  // failing once for every cut below.
  ASSERT_EQ(scanned(bytes, {}), expected);
  ASSERT_EQ(find_marks(bytes).size(), 2u);
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) EXPECT_EQ(scanned(bytes, {cut}), expected) << cut;
  // The magic is 16 bytes long, so blocks of 15, 16 and 17 end just short of, at and just past its
  // length, and the boundary shifts against the marks from block to block.
  for (const std::size_t block : {1u, 2u, 15u, 16u, 17u, 100u}) {
    std::vector<std::size_t> cuts;
    for (std::size_t at = block; at < bytes.size(); at += block) cuts.push_back(at);
    EXPECT_EQ(scanned(bytes, cuts), expected) << block;
  }
}

// Blocks as large as the reader's: a mark of the longest values the reader
// takes, its magic just before a block's end, is held over and read whole
// with the next block; so is one whose magic is split by the boundary.
TEST(MarkScanner, ALongMarkAcrossLargeBlocks) {
  Mark longest = samples::mark();
  // The guid and dirty fields keep the sample's values because the reader checks their form: a
  // long run of 'v' there would have the mark refused for the wrong reason.
  for (std::string* value :
       {&longest.time, &longest.user, &longest.target, &longest.config, &longest.revision})
    *value = std::string(kLongestMarkValue, 'v');
  // render_mark() cuts values for firmware; the reader takes longer ones.
  std::string text(kMarkMagic);
  for (const auto& [key, value] :
       std::initializer_list<std::pair<const char*, const std::string*>>{{"guid", &longest.guid},
                                                                         {"time", &longest.time},
                                                                         {"time_int", &longest.time_int},
                                                                         {"user", &longest.user},
                                                                         {"target", &longest.target},
                                                                         {"config", &longest.config},
                                                                         {"revision", &longest.revision},
                                                                         {"dirty", &longest.dirty}})
    text += key + "="s + *value + "\n";
  text += "end\n"s + '\0';
  ASSERT_TRUE(parse_mark(text));
  // The positions below rely on this: a mark shorter than kLongestMarkRead fits in one block, and
  // starting kLongestMarkRead - 1 bytes before the boundary it lies wholly in the first.
  ASSERT_LT(text.size(), kLongestMarkRead);
  const std::size_t block = kLongestMarkRead + 5;
  const std::string small = mark_text("aaaaaaaaaaaaaaaa", "small");
  // How many of the mark's bytes fall in the first block: 1 is the 0xff alone, 9 splits the magic,
  // the magic's size puts the cut right after it, and text.size() - 2 leaves the last line end and
  // the NUL for the next block.
  for (const std::size_t before : {std::size_t{1}, std::size_t{9}, kMarkMagic.size(), std::size_t{200},
                                   text.size() - 2, kLongestMarkRead - 1}) {
    SCOPED_TRACE(before);
    const std::string noise(block - before, '\xff');
    // A full block of 'x' follows the long mark, so the small one comes in a later block. Its
    // offset shows that the scanner still counts correctly after bytes were held over.
    const std::string bytes = noise + text + std::string(block, 'x') + small + std::string(block, 'y');
    std::vector<std::size_t> cuts;
    for (std::size_t at = block; at < bytes.size(); at += block) cuts.push_back(at);
    EXPECT_EQ(scanned(bytes, cuts),
              (std::vector<std::string>{
                  longest.guid + " " + longest.target + " @" + std::to_string(noise.size()),
                  "aaaaaaaaaaaaaaaa small @" + std::to_string(noise.size() + text.size() + block)}));
  }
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
    // This must come before the skip below: a record wrongly refused would otherwise be passed
    // over as if the case expected it.
    ASSERT_EQ(record.has_value(), c.ok) << c.text;
    if (!record || c.key.empty()) continue;
    const JsonField* field = find_field(*record, c.key);
    ASSERT_NE(field, nullptr) << c.text;
    EXPECT_EQ(field->value, c.value) << c.text;
    EXPECT_EQ(field->is_string, c.is_string) << c.text;
  }
}

TEST(JsonRecord, DeepNestingIsRefused) {
  // The brackets balance, so it is the depth of 100 that gets this refused; ParseTable accepts a
  // few levels.
  EXPECT_FALSE(
      parse_json_record("{\"a\":" + std::string(100, '[') + std::string(100, ']') + "}").has_value());
}

TEST(JsonRecord, RenderEscapesAsTheLedgerDoes) {
  // The false marks a value to be written bare, so 1 appears without quotes.
  const JsonRecord record = {{"v", "1", false}, {"user", "a\"b\\c\nd\te\x01\x7f\xc3\xa9", true}};
  EXPECT_EQ(render_json_record(record), "{\"v\":1,\"user\":\"a\\\"b\\\\c\\nd\\te\\u0001\\u007f\xc3\xa9\"}");
  // Reading back and rendering again must give the same text, so no escape the writer uses is lost
  // or changed by the parser.
  const std::optional<JsonRecord> again = parse_json_record(render_json_record(record));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(render_json_record(*again), render_json_record(record));
}

TEST(JsonString, EscapesTable) {
  const struct {
    std::string bytes, json;
  } cases[] = {
      {"", "\"\""},
      {"plain /path", "\"plain /path\""},
      {std::string("a\"b\\c\nd\te\x01\x1f\x7f\xc3\xa9", 14),
       "\"a\\\"b\\\\c\\nd\\te\\u0001\\u001f\\u007f\xc3\xa9\""},
      {std::string("\0\r\b\f", 4), "\"\\u0000\\u000d\\u0008\\u000c\""},
      {"\xff\x80 raw", "\"\xff\x80 raw\""},
  };
  for (const auto& c : cases) EXPECT_EQ(json_string(c.bytes), c.json) << c.json;
}

TEST(Ledger, LineHasTheFieldsInOrder) {
  LedgerRecord r = samples::record();
  EXPECT_EQ(render_ledger_line(r),
            "{\"v\":1,\"guid\":\"9ae500283a767a9e\",\"time\":\"Tue Nov 14 22:13:20 "
            "2023\",\"time_int\":\"0x6553F100\","
            "\"user\":\"doe\",\"host\":\"builder\",\"header\":\"/b/app_identity/"
            "build_identity.h\",\"target\":\"app\","
            "\"config\":\"Release\",\"build_system\":\"cmake\",\"generator\":\"Ninja\",\"revision\":\"abc\","
            "\"dirty\":\"0\",\"untracked\":2,\"compiler\":\"/usr/bin/cc\",\"compiler_version\":\"cc 12\","
            "\"flags_sha256\":\"ff\",\"output\":\"/b/app\",\"size\":12345,\"sha256\":\"00\"}\n");
  // An unset optional leaves its key out instead of writing an empty value. Those that are set
  // have fixed places: source_date_epoch between flags_sha256 and output, build_id last.
  r.untracked.reset();
  r.source_date_epoch = "1700000000";
  r.build_id = "abcd";
  const std::string line = render_ledger_line(r);
  EXPECT_EQ(line.find("untracked"), std::string::npos);
  EXPECT_NE(line.find("\"flags_sha256\":\"ff\",\"source_date_epoch\":\"1700000000\",\"output\""),
            std::string::npos);
  EXPECT_NE(line.find("\"sha256\":\"00\",\"build_id\":\"abcd\"}\n"), std::string::npos);
}

TEST(Ledger, ALineOfExactlyTheLimitIsCut) {
  LedgerRecord r = samples::record();
  r.output.clear();
  // The length of the line with an empty output. An 'o' needs no escape and adds one byte, so want
  // - bare of them would make a line of exactly |want| bytes, its line end included.
  const std::size_t bare = render_ledger_line(r).size();
  for (const std::size_t want : {kLedgerLineLimit - 1, kLedgerLineLimit, kLedgerLineLimit + 1}) {
    r.output = std::string(want - bare, 'o');
    const std::string line = render_ledger_line(r);
    // The limit itself is already too long: limit - 1 is written whole, while limit and limit + 1
    // are cut.
    if (want < kLedgerLineLimit) {
      EXPECT_EQ(line.size(), want);
    } else {
      EXPECT_LT(line.size(), kLedgerLineLimit) << want;
      EXPECT_NE(line.find("o...\""), std::string::npos) << want;
    }
  }
}

TEST(Ledger, LongValuesAreCutToFitOneWrite) {
  LedgerRecord r = samples::record();
  r.output = "/" + std::string(5000, 'o');
  // These 3000 bytes would take 18000 in the line, so the limit has to be kept on the escaped
  // length, not on that of the values.
  r.header = std::string(3000, '\x01');  // six bytes each once escaped
  const std::string line = render_ledger_line(r);
  EXPECT_LT(line.size(), kLedgerLineLimit);
  EXPECT_EQ(line.back(), '\n');
  EXPECT_NE(line.find("o...\""), std::string::npos);
  // Cutting the long values must leave the GUID whole, since a record is of no use without it.
  EXPECT_NE(line.find("\"guid\":\"9ae500283a767a9e\""), std::string::npos);
}

// Writer to reader: what the link records, the lookup reads back.

std::vector<std::string> values_of(const Mark& m) {
  // Leaves out the offset, which differs between a mark built here and one found among other
  // bytes.
  return {m.guid, m.time, m.time_int, m.user, m.target, m.config, m.revision, m.dirty};
}

// A mark rendered by the link is found by the lookup among other bytes
// (a torn mark and stray 0xff bytes before it), with each value as the link
// wrote it: a line end or NUL as '?', a value too long cut to what a reader
// takes.
TEST(RoundTrip, MarkIsFoundAmongOtherBytes) {
  const auto with = [](auto change) {
    Mark m = samples::mark();
    change(m);
    return m;
  };
  const struct {
    const char* why;
    Mark written;
    // What the lookup must find. For the magic inside a value, the line end that completes it has
    // become '?', so the scan sees no second mark there. A value one byte over the writer's limit
    // loses enough to make room for "...", and ends up exactly at the limit.
    Mark read;
  } cases[] = {
      {"as a link makes it", samples::mark(), samples::mark()},
      {"unknown source state", with([](Mark& m) { m.revision.clear(), m.config.clear(), m.dirty.clear(); }),
       with([](Mark& m) { m.revision.clear(), m.config.clear(), m.dirty.clear(); })},
      {"dirty", with([](Mark& m) { m.dirty = "1"; }), with([](Mark& m) { m.dirty = "1"; })},
      {"line end and NUL", with([](Mark& m) { m.user = "a\nb", m.target = "t\0u"s; }),
       with([](Mark& m) { m.user = "a?b", m.target = "t?u"; })},
      {"the magic inside a value", with([](Mark& m) { m.target = "x\xffVESTREL-MARK/1\nguid=0"; }),
       with([](Mark& m) { m.target = "x\xffVESTREL-MARK/1?guid=0"; })},
      {"bytes above 0x7f and controls", with([](Mark& m) { m.user = "\xc3\xa9\xff\x01\t\r"; }),
       with([](Mark& m) { m.user = "\xc3\xa9\xff\x01\t\r"; })},
      {"the longest value kept", with([](Mark& m) { m.target = std::string(kLongestWrittenMarkValue, 't'); }),
       with([](Mark& m) { m.target = std::string(kLongestWrittenMarkValue, 't'); })},
      {"a longer value cut", with([](Mark& m) { m.target = std::string(kLongestWrittenMarkValue + 1, 't'); }),
       with([](Mark& m) { m.target = std::string(kLongestWrittenMarkValue - 3, 't') + "..."; })},
  };
  std::string noise =
      "\x7f"
      "ELF\x02\x01"s;
  // The counter is an int because a char could not reach 256 and the loop would not end.
  for (int b = 0; b < 256; ++b) noise += static_cast<char>(b);
  // The torn mark stops in the middle of its GUID and the real one follows at once, so its offset
  // must be noise.size(), not where the torn magic began.
  noise += "\xff\xff"s + std::string(kMarkMagic) + "guid=0123";  // torn
  for (const auto& c : cases) {
    const std::string bytes = noise + render_mark(c.written) + '\0' + "\xff\x00 rest"s;
    const std::vector<Mark> found = find_marks(bytes);
    ASSERT_EQ(found.size(), 1u) << c.why;
    EXPECT_EQ(values_of(found[0]), values_of(c.read)) << c.why;
    EXPECT_EQ(found[0].offset, noise.size()) << c.why;
  }
}

// Firmware reserves kLargestMark bytes for the mark: every value at its
// worst still fits, NUL included, and is read back.
TEST(RoundTrip, TheLargestMarkFitsItsBound) {
  Mark m = samples::mark();
  // One byte more than even the reader takes, so the writer has to cut all five, and each comes
  // out at the longest it can write.
  for (std::string* value : {&m.time, &m.user, &m.target, &m.config, &m.revision})
    *value = std::string(kLongestMarkValue + 1, 'v');
  const std::string text = render_mark(m);
  EXPECT_LE(text.size() + 1, kLargestMark);
  EXPECT_GT(text.size() + 1, kLargestMark - 64);  // the bound is not slack
  const std::vector<Mark> found = find_marks(text + '\0');
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].user, std::string(kLongestWrittenMarkValue - 3, 'v') + "...");
}

// A ledger line rendered by the link is parsed by the lookup with every key
// in the ledger's order and every value as it was; a value too long for one
// line comes back cut short, ending in "...".
TEST(RoundTrip, LedgerLineIsReadBackFieldByField) {
  // Holds the 32 bytes from 0x00 to 0x1f, then DEL: those the writer must escape as control bytes.
  std::string control;
  for (int b = 0; b < 0x20; ++b) control += static_cast<char>(b);
  control += '\x7f';
  std::string high;
  for (int b = 0x80; b < 0x100; ++b) high += static_cast<char>(b);
  const auto with = [](auto change) {
    LedgerRecord r = samples::record();
    change(r);
    return r;
  };
  const struct {
    const char* why;
    LedgerRecord record;
    // In a case that names no keys, any difference at all is a failure.
    std::vector<std::string> cut;  // keys whose values must come back cut
  } cases[] = {
      {"as a link makes it", samples::record(), {}},
      {"quotes, backslashes, spaces",
       with([](LedgerRecord& r) {
         r.user = "d\"o\\e";
         r.header = "/b/my app/\"q\"\\/build_identity.h";
         r.target = "a b";
       }),
       {}},
      {"every control byte and DEL",
       with([&](LedgerRecord& r) {
         r.host = control;
         r.output = "/b/" + control;
       }),
       {}},
      {"bytes above 0x7f, UTF-8 or not",
       with([&](LedgerRecord& r) {
         r.compiler_version = high;
         r.user = "\xc3\xa9l\xc3\xa8ve";
       }),
       {}},
      {"empty values, no untracked count",
       with([](LedgerRecord& r) {
         r.revision.clear();
         r.dirty.clear();
         r.generator.clear();
         r.untracked.reset();
       }),
       {}},
      {"every optional field",
       with([](LedgerRecord& r) {
         r.untracked = 0;
         r.source_date_epoch = "";
         r.build_id = "0123abcd";
         // The largest 64-bit number shows that the size is kept as digits; passed through a
         // double it would be rounded. The untracked count of 0 and the empty source_date_epoch
         // above are set, so they must be written, unlike unset ones.
         r.size = ~std::uint64_t{0};
       }),
       {}},
      {"long values",
       with([](LedgerRecord& r) {
         r.output = "/" + std::string(5000, 'o');
         r.header = std::string(3000, '\x01');  // six bytes each once escaped
         r.compiler = std::string(1000, '"');
       }),
       {"output", "header"}},
  };
  for (const auto& c : cases) {
    const LedgerRecord& r = c.record;
    const std::string line = render_ledger_line(r);
    EXPECT_LT(line.size(), kLedgerLineLimit) << c.why;
    // The first line end is also the last byte, so those inside values were escaped and one record
    // stays one line.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << c.why;
    const std::optional<JsonRecord> read = parse_json_record(line);
    ASSERT_TRUE(read.has_value()) << c.why;

    // The expected fields are listed in the ledger's order, with the optional ones added at their
    // places, because they are compared by position and not looked up by key.
    JsonRecord written = {{"v", "1", false},
                          {"guid", r.guid, true},
                          {"time", r.time, true},
                          {"time_int", r.time_int, true},
                          {"user", r.user, true},
                          {"host", r.host, true},
                          {"header", r.header, true},
                          {"target", r.target, true},
                          {"config", r.config, true},
                          {"build_system", r.build_system, true},
                          {"generator", r.generator, true},
                          {"revision", r.revision, true},
                          {"dirty", r.dirty, true}};
    if (r.untracked) written.push_back({"untracked", std::to_string(*r.untracked), false});
    written.push_back({"compiler", r.compiler, true});
    written.push_back({"compiler_version", r.compiler_version, true});
    written.push_back({"flags_sha256", r.flags_sha256, true});
    if (r.source_date_epoch) written.push_back({"source_date_epoch", *r.source_date_epoch, true});
    written.push_back({"output", r.output, true});
    written.push_back({"size", std::to_string(r.size), false});
    written.push_back({"sha256", r.sha256, true});
    if (r.build_id) written.push_back({"build_id", *r.build_id, true});

    // The loop indexes both lists by the same position, so a different count has to stop the test
    // here.
    ASSERT_EQ(read->size(), written.size()) << c.why << "\n" << line;
    for (std::size_t i = 0; i < written.size(); ++i) {
      const JsonField& w = written[i];
      const JsonField& got = (*read)[i];
      EXPECT_EQ(got.key, w.key) << c.why;
      EXPECT_EQ(got.is_string, w.is_string) << c.why << " " << w.key;
      // A listed key must come back cut. In the case with long values another key may be cut too:
      // the compiler's 1000 quotes take 2000 bytes escaped, and either outcome passes for it.
      const bool must_cut = std::find(c.cut.begin(), c.cut.end(), w.key) != c.cut.end();
      if (got.value == w.value) {
        EXPECT_FALSE(must_cut) << c.why << " " << w.key << " not cut";
        continue;
      }
      // Cut: the start of the value, and "...".
      const std::string_view kept = std::string_view(got.value).substr(0, got.value.size() - 3);
      // The size test stands before compare(), which would throw if a value shorter than three
      // bytes made its start position wrap round. What precedes the "..." must be a true prefix of
      // the original, so "/ooo..." passes for "/ooooooo".
      EXPECT_TRUE(!c.cut.empty() && got.value.size() > 3 && got.value.size() < w.value.size() &&
                  got.value.compare(got.value.size() - 3, 3, "...") == 0 &&
                  w.value.compare(0, kept.size(), kept) == 0)
          << c.why << " " << w.key;
    }
  }
}
}  // namespace
}  // namespace vestrel
