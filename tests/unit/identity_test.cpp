/*
 * Checks how random bytes become a GuidRecord, that the platform's GUIDs differ, and how
 * gather_identity_values fills an IdentityValues from an IdentitySource. Its tests use a scripted
 * source with fixed answers, so the GUID bytes, stamp, time text and name can be compared exactly.
 * The source appends a letter to one string on each request, which lets a test check order and
 * count together. Switches on the source turn off randomness or local time, and a test must set
 * them before gathering.
 */
#include "vestrel/identity.h"

#include <gtest/gtest.h>

#include <cstring>

#include "os/platform.h"

namespace vestrel {
namespace {

TEST(GuidFromRandomBytes, KeepsTheBytesAndSetsVersionAndVariant) {
  // The low six bits of data4[0] come from the fill and its top two become 10, while the top four
  // bits of data3 become 0100. For 0x5A, the low six bits are 0x1A, giving 0x9A, and 0x5A5A gives
  // 0x4A5A. Fills of all zeros and all ones show that bits are both set and cleared.
  const struct {
    std::uint8_t fill;
    std::uint8_t data4_0;
    std::uint16_t data3;
  } cases[] = {
      {0x00, 0x80, 0x4000},
      {0xFF, 0xBF, 0x4FFF},
      {0x5A, 0x9A, 0x4A5A},
  };
  for (const auto& c : cases) {
    std::uint8_t bytes[16];
    std::memset(bytes, c.fill, sizeof bytes);
    const GuidRecord guid = guid_from_random_bytes(bytes);
    EXPECT_EQ(guid.data4[0], c.data4_0);
    EXPECT_EQ(guid.data3, c.data3);
    for (int i = 1; i < 8; ++i) EXPECT_EQ(guid.data4[i], c.fill);
  }
}

// Distinct byte values expose a shifted or reversed copy, which the uniform fills above cannot.
// Byte 8 holds 0x08 and reads 0x88 once the variant bits are set.
TEST(GuidFromRandomBytes, Data4IsTheRecordsLastEightBytes) {
  std::uint8_t bytes[16];
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  const GuidRecord guid = guid_from_random_bytes(bytes);
  EXPECT_EQ(guid.data4[0], 0x88);
  for (int i = 1; i < 8; ++i) EXPECT_EQ(guid.data4[i], 8 + i);
}

TEST(Platform, NewGuidsDiffer) {
  GuidRecord a, b;
  std::string failure;
  ASSERT_TRUE(platform::new_guid(a, failure)) << failure;
  ASSERT_TRUE(platform::new_guid(b, failure)) << failure;
  EXPECT_NE(std::memcmp(a.data4, b.data4, sizeof a.data4), 0);
  // The mask keeps the top two bits, so the variant must hold for platform GUIDs too.
  EXPECT_EQ(a.data4[0] & 0xC0, 0x80);
}

// Values from a script: a fixed GUID, clock and name, and a local time that
// can fail. Records the order in which they are asked for.
class ScriptedIdentity final : public IdentitySource {
 public:
  bool new_guid(GuidRecord& guid, std::string& failure) override {
    // The letter is logged before the outcome is decided, so failed requests are recorded as well.
    asked += 'g';
    guid = GuidRecord();
    if (!has_randomness) {
      failure = "no entropy";
      return false;
    }
    for (int i = 0; i < 8; ++i) guid.data4[i] = static_cast<std::uint8_t>(0xA0 + i);
    return true;
  }
  std::int64_t clock_seconds() override {
    asked += 'c';
    return now;
  }
  bool local_time(std::int64_t seconds, CalendarTime& out) override {
    asked += 'l';
    // On failure out is left as the caller passed it, so the caller must get its time elsewhere.
    if (!local_time_works) return false;
    out = utc_calendar_time(seconds + 3600);  // one hour east
    return true;
  }
  std::string login_name() override {
    asked += 'u';
    return "builder";
  }

  bool has_randomness = true;
  bool local_time_works = true;
  std::int64_t now = 0x1'2345'6789;  // past 2106: the stamp keeps the low 32 bits
  std::string asked;
};

TEST(GatherIdentityValues, TakesEachValueOnceInOrder) {
  ScriptedIdentity source;
  IdentityValues values;
  std::string failure;
  ASSERT_TRUE(gather_identity_values(source, values, failure));
  // A repeated request would lengthen this string, so equality also rules out asking twice.
  EXPECT_EQ(source.asked, "gclu");
  const std::uint8_t data4[8] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
  EXPECT_EQ(std::memcmp(values.guid_data4, data4, 8), 0);
  EXPECT_EQ(values.time_stamp, 0x23456789u);
  EXPECT_EQ(values.time_text, format_time_text(utc_calendar_time(source.now + 3600)));
  EXPECT_EQ(values.user_name, "builder");
}

TEST(GatherIdentityValues, FallsBackToUtcWhenLocalTimeFails) {
  ScriptedIdentity source;
  source.local_time_works = false;
  // This is 14:05:07 UTC; the source's one-hour shift would have shown 15:05:07.
  source.now = 1078841107;
  IdentityValues values;
  std::string failure;
  ASSERT_TRUE(gather_identity_values(source, values, failure));
  EXPECT_EQ(values.time_text, "Tue Mar 09 14:05:07 2004");
}

TEST(GatherIdentityValues, FailsWithoutRandomness) {
  ScriptedIdentity source;
  source.has_randomness = false;
  IdentityValues values;
  std::string failure;
  EXPECT_FALSE(gather_identity_values(source, values, failure));
  EXPECT_EQ(failure, "no entropy");
}

}  // namespace
}  // namespace vestrel
