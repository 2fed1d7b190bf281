#include "identity.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform.h"

namespace vestrel {
namespace {

TEST(GuidFromRandomBytes, KeepsTheBytesAndSetsVersionAndVariant) {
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
    const GUID guid = guid_from_random_bytes(bytes);
    EXPECT_EQ(guid.Data4[0], c.data4_0);
    EXPECT_EQ(guid.Data3, c.data3);
    for (int i = 1; i < 8; ++i) EXPECT_EQ(guid.Data4[i], c.fill);
  }
}

TEST(GuidFromRandomBytes, Data4IsTheRecordsLastEightBytes) {
  std::uint8_t bytes[16];
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  const GUID guid = guid_from_random_bytes(bytes);
  EXPECT_EQ(guid.Data4[0], 0x88);
  for (int i = 1; i < 8; ++i) EXPECT_EQ(guid.Data4[i], 8 + i);
  EXPECT_EQ(sizeof(GUID), 16u);
}

TEST(Platform, NewGuidsDiffer) {
  const GUID a = platform::new_guid();
  const GUID b = platform::new_guid();
  EXPECT_NE(std::memcmp(a.Data4, b.Data4, sizeof a.Data4), 0);
  EXPECT_EQ(a.Data4[0] & 0xC0, 0x80);
}

TEST(GatherIdentityValues, TimeTextNamesTheStampsSecond) {
  const IdentityValues values = gather_identity_values();
  ASSERT_EQ(values.time_text.size(), 24u);
  CalendarTime local;
  ASSERT_TRUE(platform::local_time(values.time_stamp, local));
  EXPECT_EQ(format_time_text(local), values.time_text);
  EXPECT_FALSE(values.user_name.empty());
}

}  // namespace
}  // namespace vestrel
