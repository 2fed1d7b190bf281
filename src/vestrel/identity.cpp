/*
 * Fills the values a header carries in one of two ways: from an IdentitySource, where only a
 * missing GUID counts as failure, or from a given second and path alone, so that equal inputs give
 * equal values.
 */
#include "identity.h"

#include <cstring>

#include "name_uuid.h"

namespace vestrel {

bool gather_identity_values(IdentitySource& source, IdentityValues& values, std::string& failure) {
  GuidRecord guid;
  if (!source.new_guid(guid, failure)) return false;
  std::memcpy(values.guid_data4, guid.data4, sizeof values.guid_data4);

  const std::int64_t now = source.clock_seconds();
  // Wraps rather than fails: 4294967296 becomes 0.
  values.time_stamp = static_cast<std::uint32_t>(static_cast<std::uint64_t>(now));

  CalendarTime local;
  // Replaces the whole record, so nothing a failed local_time() left there reaches the text.
  if (!source.local_time(now, local)) local = utc_calendar_time(now);
  values.time_text = format_time_text(local);

  values.user_name = source.login_name();
  return true;
}

// Vestrel's own namespace for name-based identifiers,
// 35517509-ee8f-431f-bfa9-711352b95334.
constexpr UuidBytes kVestrelNamespace = {0x35, 0x51, 0x75, 0x09, 0xEE, 0x8F, 0x43, 0x1F,
                                         0xBF, 0xA9, 0x71, 0x13, 0x52, 0xB9, 0x53, 0x34};

IdentityValues reproducible_identity_values(std::uint64_t seconds, std::string_view path) {
  IdentityValues values;

  // The space keeps pairs apart: 1 with "23" and 12 with "3" would otherwise both give "123".
  std::string name = std::to_string(seconds);
  name += ' ';
  name += path;
  const UuidBytes uuid = name_based_uuid(kVestrelNamespace, name);
  std::memcpy(values.guid_data4, uuid.data() + 8, sizeof values.guid_data4);

  values.time_stamp = static_cast<std::uint32_t>(seconds);
  values.time_text = format_time_text(utc_calendar_time(static_cast<std::int64_t>(seconds)));
  values.user_name = "Unknown";
  return values;
}

}  // namespace vestrel
