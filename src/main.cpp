// vestrel <headerFileName>: stamps a C header with this build's identity.

#include <string>
#include <vector>

#include "c_text.h"
#include "header.h"
#include "identity.h"
#include "platform.h"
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

  platform::ReplacementFile file;
  if (!file.open(path)) return fail("Can't open: ", path);

  const IdentityValues values = gather_identity_values();
  if (!file.commit(to_crlf(render_identity_header(path, values)))) return fail("Can't write: ", path);
  return kExitSuccess;
}
