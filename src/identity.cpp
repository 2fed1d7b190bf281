/*
 * Fills an IdentityValues in one of two ways: from the platform's new GUID, clock and login name,
 * or from a given time and path alone, so that equal inputs give equal values. Both keep only the
 * last eight bytes of their identifier.
 */
#include "identity.h"

#include <cstring>

#include "name_uuid.h"
#include "platform.h"
#include "time_text.h"

namespace vestrel {

GUID guid_from_random_bytes(const std::uint8_t (&bytes)[16]) {
  GUID guid;
  std::memcpy(&guid.Data1, bytes + 0, sizeof guid.Data1);
  std::memcpy(&guid.Data2, bytes + 4, sizeof guid.Data2);
  std::memcpy(&guid.Data3, bytes + 6, sizeof guid.Data3);
  std::memcpy(guid.Data4, bytes + 8, sizeof guid.Data4);
  // Six bits are fixed and 122 stay random: 0xABCD becomes 0x4BCD here, and 0xFF becomes 0xBF
  // below.
  guid.Data3 = static_cast<std::uint16_t>((guid.Data3 & 0x0FFFu) | 0x4000u);   // version 4
  guid.Data4[0] = static_cast<std::uint8_t>((guid.Data4[0] & 0x3Fu) | 0x80u);  // variant 10
  return guid;
}

IdentityValues gather_identity_values() {
  IdentityValues values;

  const GUID guid = platform::new_guid();
  std::memcpy(values.guid_data4, guid.Data4, sizeof values.guid_data4);

  const std::int64_t now = platform::clock_seconds();
  values.time_stamp = static_cast<std::uint32_t>(static_cast<std::uint64_t>(now));

  CalendarTime local;
  // Falls back to UTC, so the text is made even when local time cannot be had.
  if (!platform::local_time(now, local)) local = utc_calendar_time(now);
  values.time_text = format_time_text(local);

  values.user_name = platform::login_name();
  return values;
}

// Vestrel's own namespace for name-based identifiers,
// 35517509-ee8f-431f-bfa9-711352b95334.
constexpr UuidBytes kVestrelNamespace = {0x35, 0x51, 0x75, 0x09, 0xEE, 0x8F, 0x43, 0x1F,
                                         0xBF, 0xA9, 0x71, 0x13, 0x52, 0xB9, 0x53, 0x34};

IdentityValues reproducible_identity_values(std::uint64_t seconds, std::string_view path) {
  IdentityValues values;

  std::string name = std::to_string(seconds);
  // The space keeps different inputs apart: 12 with "3" and 1 with "23" would otherwise both give
  // "123".
  name += ' ';
  name += path;
  const UuidBytes uuid = name_based_uuid(kVestrelNamespace, name);
  std::memcpy(values.guid_data4, uuid.data() + 8, sizeof values.guid_data4);

  values.time_stamp = static_cast<std::uint32_t>(seconds);
  // UTC, because local time would make the text depend on the machine's zone.
  values.time_text = format_time_text(utc_calendar_time(static_cast<std::int64_t>(seconds)));
  values.user_name = "Unknown";
  return values;
}

}  // namespace vestrel
