#include "identity.h"

#include <cstring>

namespace vestrel {

bool gather_identity_values(IdentitySource& source, IdentityValues& values) {
  GuidRecord guid;
  if (!source.new_guid(guid)) return false;
  std::memcpy(values.guid_data4, guid.data4, sizeof values.guid_data4);

  const std::int64_t now = source.clock_seconds();
  values.time_stamp = static_cast<std::uint32_t>(static_cast<std::uint64_t>(now));

  CalendarTime local;
  if (!source.local_time(now, local)) local = utc_calendar_time(now);
  values.time_text = format_time_text(local);

  values.user_name = source.login_name();
  return true;
}

}  // namespace vestrel
