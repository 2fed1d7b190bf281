#include "vestrel/c_text.h"

#include <gtest/gtest.h>

namespace vestrel {
namespace {

TEST(EscapeCString, Table) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"operator", "operator"},
      {"", ""},
      {"a\\b", "a\\\\b"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"\a\b\f\n\r\t\v", "\\a\\b\\f\\n\\r\\t\\v"},
      {std::string("nul\0"
                   "1",
                   5),
       "nul\\0001"},  // octal escape cannot swallow the '1'
      {"\x1b[0m", "\\033[0m"},
      {"\x7f", "\\177"},
      // Alone, so that no other byte sends the name down the escaping path.
      {"a\x1f", "a\\037"},
      {"\x01", "\\001"},
      {"\xC3\xA9\xFF", "\xC3\xA9\xFF"},  // bytes from 0x80 up are kept
      {"?\?=", "?\\?="},                 // no trigraph
      {"?\?\?", "?\\?\\?"},
      {"?a?", "?a?"},
      // Every control byte: the named escapes, octal for the others.
      {"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F",
       "\\001\\002\\003\\004\\005\\006\\a\\b\\t\\n\\v\\f\\r\\016\\017"},
      {"\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1A\x1B\x1C\x1D\x1E\x1F",
       "\\020\\021\\022\\023\\024\\025\\026\\027\\030\\031\\032\\033\\034\\035\\036\\037"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_c_string(c.in), c.out) << c.in;
}

TEST(EscapeCComment, Table) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"include/ident.h", "include/ident.h"},
      {"a*/b", "a*\\/b"},
      {"a/*b", "a/\\*b"},
      {"*/*/", "*\\/\\*\\/"},
      {"**//", "**\\//"},
      {"..\\x\\y.h", "..\\x\\y.h"},
      // A line splice (backslash, blanks, line end) vanishes before the
      // compiler looks for "*/", so it does not keep '*' and '/' apart.
      {"a*\\\n/b", "a*\\\n\\/b"},
      {"a/\\\r\n*b", "a/\\\r\n\\*b"},
      {"a*\\ \t\n/b", "a*\\ \t\n\\/b"},
      {"a*\\\n\\\n/b", "a*\\\n\\\n\\/b"},
      {"a*\\x\n/b", "a*\\x\n/b"},
      // Vertical tab and form feed are blanks a splice may hold too.
      {"a*\\\v\n/b", "a*\\\v\n\\/b"},
      {"a/\\\f\r\n*b", "a/\\\f\r\n\\*b"},
      // A splice closed by a bare CR (a line end to gcc and clang).
      {"\r*\\\r/", "\r*\\\r\\/"},
      // "??/" reads as a backslash where trigraphs are on ("?\?" is "??" here).
      {"a*?\?/\n/b", "a*?\?\\/\n/b"},
      {"what?\?\?/", "what?\?\?\\/"},
      {"?\?=?\?(", "?\?=?\?("},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_c_comment(c.in), c.out) << c.in;
}

TEST(ToCrlf, OnlyLineFeedsChange) {
  EXPECT_EQ(to_crlf("a\nb\n"), "a\r\nb\r\n");
  EXPECT_EQ(to_crlf("\n\n"), "\r\n\r\n");
  EXPECT_EQ(to_crlf("a\rb"), "a\rb");
  EXPECT_EQ(to_crlf("a\r\nb"), "a\r\r\nb");
  EXPECT_EQ(to_crlf("no line end"), "no line end");
}

}  // namespace
}  // namespace vestrel
