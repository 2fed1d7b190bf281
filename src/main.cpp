// vestrel <headerFileName>: stamps a C header with this build's identity.
// Here the tool is wired to this system; driver.cpp tells its story.

#include "driver.h"
#include "platform.h"

int main(int argc, char** argv) {
  using namespace vestrel;
  const Services services{platform::file_system(), system_identity(), platform::write_console};
  return run(platform::command_line_arguments(argc, argv), services);
}
