/*
 * Pins down which texts parse_source_date() takes as a count of seconds, and what
 * reproducible_identity_values() derives from such a count and a path. The parser's upper limit,
 * kLatestSourceDate, is also the largest date given to the second function, so both ends of the
 * accepted range are covered there.
 */
#include "vestrel/source_date.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "vestrel/identity.h"

namespace vestrel {
namespace {

TEST(SourceDate, ParsesPlainDecimals) {
  const struct {
    const char* text;
    std::uint64_t seconds;
  } cases[] = {
      {"0", 0},
      {"1", 1},
      {"1700000000", 1700000000},
      {"4294967301", 4294967301u},  // 2^32 + 5
      {"00042", 42},
      {"253402300799", kLatestSourceDate},
      {"000000000000000000000000253402300799", kLatestSourceDate},
  };
  for (const auto& c : cases) {
    // No accepted case has the value 7, so a parser that returned true without storing a result
    // would be noticed.
    std::uint64_t seconds = 7;
    EXPECT_TRUE(parse_source_date(c.text, seconds)) << c.text;
    EXPECT_EQ(seconds, c.seconds) << c.text;
  }
}

TEST(SourceDate, RefusesAnythingElse) {
  // These are std::string and not const char* so that the value with a NUL keeps all four bytes.
  // Its literal is split because "\03" would be read as a single octal escape.
  const std::string cases[] = {
      "",
      "-1",
      "+1",
      " 5",
      "5 ",
      "12a",
      "0x10",
      "1.5",
      "1e9",
      "\xd9\xa1",  // ARABIC-INDIC DIGIT ONE
      std::string("12\0"
                  "3",
                  4),                    // a NUL inside the value
      "253402300800",                    // 10000-01-01 00:00:00 UTC
      "18446744073709551615",            // 2^64 - 1
      "18446744073709551616",            // 2^64
      "99999999999999999999",            // twenty digits
      "184467440737095516160000000000",  // wraps around to 0 modulo 2^64
  };
  for (const std::string& text : cases) {
    std::uint64_t seconds = 7;
    EXPECT_FALSE(parse_source_date(text, seconds)) << text;
    // A refused text must leave the caller's variable as it was.
    EXPECT_EQ(seconds, 7u) << text;
  }
}

// Each call writes two digits and a terminator, and the next call overwrites that terminator. The
// last one lands at index 16, hence 17 characters.
std::string guid_text(const IdentityValues& values) {
  char text[17];
  for (int i = 0; i < 8; ++i) std::snprintf(text + 2 * i, 3, "%02X", values.guid_data4[i]);
  return text;
}

TEST(SourceDateIdentity, ValuesFollowFromTheDateAndThePath) {
  // The GUID bytes were computed separately with Python's uuid.uuid5().
  const struct {
    std::uint64_t seconds;
    const char* path;
    const char* guid;
    // The low 32 bits of the seconds: 253402300799 is 0x3AFFF4417F, so the stamp is 0xFFF4417F
    // while the text still shows the year 9999.
    std::uint32_t stamp;
    const char* text;
  } cases[] = {
      {1700000000, "a.h", "B6A7C2B595DFA15C", 0x6553F100u, "Tue Nov 14 22:13:20 2023"},
      {1700000000, "b.h", "A2C56BDC9CF42A57", 0x6553F100u, "Tue Nov 14 22:13:20 2023"},
      {1700000001, "a.h", "8C756B2D50B564E5", 0x6553F101u, "Tue Nov 14 22:13:21 2023"},
      {0, "a.h", "A6BA8B336181BD6F", 0u, "Thu Jan 01 00:00:00 1970"},
      {kLatestSourceDate, "caf\xe9.h", "9F6DB1F9AF9C60FE", 0xFFF4417Fu, "Fri Dec 31 23:59:59 9999"},
  };
  for (const auto& c : cases) {
    const IdentityValues values = reproducible_identity_values(c.seconds, c.path);
    EXPECT_EQ(guid_text(values), c.guid) << c.seconds << " " << c.path;
    EXPECT_EQ(values.time_stamp, c.stamp) << c.seconds;
    EXPECT_EQ(values.time_text, c.text) << c.seconds;
    EXPECT_EQ(values.user_name, "Unknown");
  }
}

}  // namespace
}  // namespace vestrel
