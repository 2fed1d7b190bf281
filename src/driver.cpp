/*
 * Runs the generator once: prints the banner, requires exactly one path argument, opens the target
 * through ReplacementFile, then renders the header from its identity values and commits it. The
 * values come from the services' identity source or, when a source date is given, from that date
 * and the path alone. Failures end in an exit code and a console line with CRLF ends.
 */
#include "driver.h"

#include "c_text.h"
#include "header.h"
#include "platform.h"
#include "replace_file.h"
#include "source_date.h"
#include "version.h"

namespace vestrel {
namespace {

class SystemIdentity final : public IdentitySource {
 public:
  bool new_guid(GuidRecord& guid) override { return platform::new_guid(guid); }
  std::int64_t clock_seconds() override { return platform::clock_seconds(); }
  bool local_time(std::int64_t seconds, CalendarTime& out) override {
    return platform::local_time(seconds, out);
  }
  std::string login_name() override { return platform::login_name(); }
};

}  // namespace

// Built on the first call and shared by later ones; callers borrow it and must not delete it.
IdentitySource& system_identity() {
  static SystemIdentity identity;
  return identity;
}

int run(const std::vector<std::string>& args, const Services& services) {
  const auto fail = [&](std::string_view what, const std::string& path) {
    services.write_console(to_crlf(std::string(what) + path + " \n"));
    return kExitFailure;
  };

  services.write_console("Vestrel " VESTREL_VERSION " - build identity header generator\r\n");
  if (args.size() != 1) {
    services.write_console("Vestrel <headerFileName>");
    return kExitUsage;
  }
  const std::string& path = args[0];

  // A reproducible build fixes the date in the environment; a value that
  // cannot be used stops the run before any file is touched.
  const char* source_date_text = services.source_date_epoch;
  std::uint64_t source_date = 0;
  // Null skips the parse and leaves the choice to the identity source; an empty string still goes
  // to the parser.
  if (source_date_text != nullptr && !parse_source_date(source_date_text, source_date))
    return fail("Can't use SOURCE_DATE_EPOCH: ", source_date_text);

  ReplacementFile file(services.files);
  // Opening comes before gathering, so a path that cannot be opened uses up no new GUID.
  if (!file.open(path)) return fail("Can't open: ", path);

  IdentityValues values;
  if (source_date_text != nullptr)
    values = reproducible_identity_values(source_date, path);
  else if (!gather_identity_values(services.identity, values))
    return fail("Can't write: ", path);
  if (!file.commit(render_identity_header(path, values))) return fail("Can't write: ", path);
  return kExitSuccess;
}

}  // namespace vestrel
