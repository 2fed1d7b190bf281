// vestrel <headerFileName>: stamps a C header with this build's identity.
// Here the tool is wired to this system; driver.cpp tells its story.

#include <cstdlib>

#include "driver.h"
#include "os/platform.h"

int main(int argc, char** argv) {
  using namespace vestrel;
  const Services services{platform::file_system(), system_identity(), platform::write_console,
                          platform::write_error_console, std::getenv("SOURCE_DATE_EPOCH")};
  return run(platform::command_line_arguments(argc, argv), services);
}
