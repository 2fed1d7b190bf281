// Checks of the POSIX platform layer against the C library's own view.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "driver.h"
#include "identity.h"
#include "platform.h"

namespace vestrel {
namespace {

class LocalTimeInZone : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = getenv("TZ")) saved_ = tz, had_tz_ = true;
  }
  void TearDown() override {
    if (had_tz_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::string saved_;
  bool had_tz_ = false;
};

TEST_F(LocalTimeInZone, FollowsTz) {
  const struct {
    const char* tz;
    std::int64_t seconds;
    const char* text;
  } cases[] = {
      {"UTC", 1073741824, "Sat Jan 10 13:37:04 2004"},  {"EST5", 1073741824, "Sat Jan 10 08:37:04 2004"},
      {"EST5", 1073710800, "Sat Jan 10 00:00:00 2004"}, {"UTC", 1073466303, "Wed Jan 07 09:05:03 2004"},
      {"UTC", 2208988800, "Sun Jan 01 00:00:00 2040"},
  };
  for (const auto& c : cases) {
    setenv("TZ", c.tz, 1);
    CalendarTime local;
    ASSERT_TRUE(platform::local_time(c.seconds, local));
    EXPECT_EQ(format_time_text(local), c.text) << c.tz << " " << c.seconds;
  }
}

// The time text the run gathers names the same second as its stamp, in the
// local zone: checked in a zone five and a half hours east of UTC, against
// UTC arithmetic rather than the conversion under test.
TEST_F(LocalTimeInZone, GatheredTimeTextNamesTheStampsSecond) {
  setenv("TZ", "XST-5:30", 1);
  IdentityValues values;
  ASSERT_TRUE(gather_identity_values(system_identity(), values));
  EXPECT_EQ(values.time_text, format_time_text(utc_calendar_time(std::int64_t{values.time_stamp} + 19800)));
  EXPECT_FALSE(values.user_name.empty());
}

}  // namespace
}  // namespace vestrel
