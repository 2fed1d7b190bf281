#include "driver.h"

#include "c_text.h"
#include "header.h"
#include "os/platform.h"
#include "replace_file.h"
#include "source_date.h"
#include "version.h"

namespace vestrel {
namespace {

// What a wrong argument count prints, with no line end; the help's first
// line.
constexpr std::string_view kUsage = "Vestrel <headerFileName>";
constexpr std::string_view kHelp =
    "\n"
    "\n"
    "Writes <headerFileName>, created or replaced, as a C header of fourteen\n"
    "lines: a new GUID, the time, the user's login name. With SOURCE_DATE_EPOCH\n"
    "set, the time is that value and the GUID follows from it and the path.\n"
    "A header named like one of these options is written as ./--help.\n"
    "\n"
    "  -h, --help   print this help and write no file\n"
    "  --version    print the banner alone and write no file\n"
    "\n"
    "See also vestrel-link(1), which stamps in the link, and vestrel-id(1).\n";

class SystemIdentity final : public IdentitySource {
 public:
  bool new_guid(GuidRecord& guid, std::string& failure) override { return platform::new_guid(guid, failure); }
  std::int64_t clock_seconds() override { return platform::clock_seconds(); }
  bool local_time(std::int64_t seconds, CalendarTime& out) override {
    return platform::local_time(seconds, out);
  }
  std::string login_name() override { return platform::login_name(); }
};

}  // namespace

IdentitySource& system_identity() {
  static SystemIdentity identity;
  return identity;
}

int run(const std::vector<std::string>& args, const Services& services) {
  // A failure: its message on standard output, and on standard error the
  // step that failed and why.
  const auto fail = [&](std::string_view what, const std::string& path, const std::string& why) {
    services.write_console(to_crlf(std::string(what) + path + " \n"));
    services.write_error(to_crlf("vestrel: " + why + "\n"));
    return kExitFailure;
  };

  services.write_console("Vestrel " VESTREL_VERSION " - build identity header generator\r\n");
  if (args.size() != 1) {
    services.write_console(kUsage);
    return kExitUsage;
  }
  const std::string& path = args[0];
  // Asked for the banner or the help, the tool writes no file.
  if (path == "--version") return kExitSuccess;
  if (path == "--help" || path == "-h") {
    services.write_console(to_crlf(std::string(kUsage).append(kHelp)));
    return kExitSuccess;
  }

  // A reproducible build fixes the date in the environment; a value that
  // cannot be used stops the run before any file is touched.
  const char* source_date_text = services.source_date_epoch;
  const bool reproducible = source_date_text != nullptr;
  std::uint64_t source_date = 0;
  if (reproducible && !parse_source_date(source_date_text, source_date))
    return fail(
        "Can't use SOURCE_DATE_EPOCH: ", source_date_text,
        "SOURCE_DATE_EPOCH: not a plain decimal count of seconds up to " + std::to_string(kLatestSourceDate));

  // A reproducible header follows from the value and the path alone, so it
  // is known before the target is opened; a target that already holds it
  // is left as it is, and what depends on it need not be rebuilt.
  std::string contents;
  if (reproducible) contents = render_identity_header(path, reproducible_identity_values(source_date, path));
  ReplacementFile file(services.files);
  if (!(reproducible ? file.open_unless_holding(path, contents) : file.open(path)))
    return fail("Can't open: ", path, file.failure());

  if (!reproducible) {
    IdentityValues values;
    std::string why;
    if (!gather_identity_values(services.identity, values, why))
      return fail("Can't write: ", path, "random bytes for the GUID: " + why);
    contents = render_identity_header(path, values);
  }
  // Every byte is ready before the first one reaches the target.
  if (!file.commit(contents)) return fail("Can't write: ", path, file.failure());
  return kExitSuccess;
}

}  // namespace vestrel
