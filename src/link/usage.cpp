// How vestrel-link tells a usage error: what is wrong on one line, then where
// the whole usage is, as other command-line tools do.
#include "link/commands.h"

namespace vestrel::link {

int usage_error(Host& host, const std::string& command, const std::string& what) {
  const std::string who = command.empty() ? "vestrel-link" : "vestrel-link " + command;
  host.print_error(who + ": " + what + "\nTry 'vestrel-link --help'.\n");
  return 2;
}

}  // namespace vestrel::link
