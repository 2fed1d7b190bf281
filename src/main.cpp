// vestrel <headerFileName>: stamps a C header with this build's identity.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "c_text.h"
#include "header.h"
#include "identity.h"
#include "platform.h"
#include "source_date.h"
#include "version.h"

namespace {

enum ExitStatus { kExitSuccess = 0, kExitFailure = 1, kExitUsage = 2 };

void say(std::string_view message) {
  vestrel::platform::write_console(vestrel::to_crlf(message));
}

int fail(std::string_view what, const std::string& path) {
  say(std::string(what) + path + " \n");
  return kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vestrel;

  say("Vestrel " VESTREL_VERSION " - build identity header generator\n");

  const std::vector<std::string> args = platform::command_line_arguments(argc, argv);
  if (args.size() != 1) {
    say("Vestrel <headerFileName>");
    return kExitUsage;
  }
  const std::string& path = args[0];

  // A reproducible build fixes the date in the environment; a value that
  // cannot be used stops the run before any file is touched.
  const char* source_date_text = std::getenv("SOURCE_DATE_EPOCH");
  std::uint64_t source_date = 0;
  if (source_date_text != nullptr && !parse_source_date(source_date_text, source_date)) {
    return fail("Can't use SOURCE_DATE_EPOCH: ", source_date_text);
  }

  platform::ReplacementFile file;
  if (!file.open(path)) return fail("Can't open: ", path);

  const IdentityValues values = source_date_text != nullptr ? reproducible_identity_values(source_date, path)
                                                            : gather_identity_values();
  if (!file.commit(to_crlf(render_identity_header(path, values)))) return fail("Can't write: ", path);
  return kExitSuccess;
}
