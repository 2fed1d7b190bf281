// vestrel-id: which build made this file? Reads the mark a stamped file
// carries and looks its GUID up in the ledgers.
#include <string>
#include <vector>

#include "id/commands.h"

int main(int argc, char** argv) {
  using namespace vestrel::id;
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (!args.empty() && args[0] == "push") {
    args.erase(args.begin());
    return push(system_services(), args);
  }
  return lookup(system_services(), args);
}
