// The values that make up one build's identity, and how they are gathered.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "guid.h"
#include "time_text.h"

namespace vestrel {

struct IdentityValues {
  std::uint8_t guid_data4[8] = {};
  // Seconds since 1970-01-01 00:00:00 UTC, as its low 32 bits.
  std::uint32_t time_stamp = 0;
  // "Www Mmm DD hh:mm:ss YYYY" in local time, same second as time_stamp.
  std::string time_text;
  std::string user_name;
};

// Where the values come from: the platform layer in a run, a fake in tests.
class IdentitySource {
 protected:
  ~IdentitySource() = default;  // never destroyed through this interface

 public:
  // False if no GUID can be made (the system has no randomness at all),
  // with the system's reason in |failure|.
  virtual bool new_guid(GuidRecord& guid, std::string& failure) = 0;
  virtual std::int64_t clock_seconds() = 0;
  // False if the local time cannot be told; UTC is used then.
  virtual bool local_time(std::int64_t seconds, CalendarTime& out) = 0;
  virtual std::string login_name() = 0;
};

// Asks |source| for a new GUID, reads the clock once, renders that moment in
// local time and looks up the login name, in that order. False if there is
// no GUID, with the reason in |failure|: a header must never carry a
// made-up one.
bool gather_identity_values(IdentitySource& source, IdentityValues& values, std::string& failure);

// The values of a reproducible build, from SOURCE_DATE_EPOCH's |seconds| and
// the path as given, asking the platform for nothing: the GUID bytes are bytes
// 8-15 of the version-5 UUID of the name "<seconds in decimal> <path>" in
// Vestrel's namespace, the time stamp and text are that second (the text in
// UTC), and the user is "Unknown". |seconds| is at most kLatestSourceDate.
IdentityValues reproducible_identity_values(std::uint64_t seconds, std::string_view path);

}  // namespace vestrel
