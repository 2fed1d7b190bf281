// The tool's story, from the arguments to the exit status, over the services
// it is given: the platform's in a run, fakes in the tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "identity.h"
#include "os/file_system.h"

namespace vestrel {

enum ExitStatus { kExitSuccess = 0, kExitFailure = 1, kExitUsage = 2 };

struct Services {
  FileSystem& files;
  IdentitySource& identity;
  // Standard output, bytes as they are.
  void (*write_console)(std::string_view text);
  // Standard error, bytes as they are: why a run failed.
  void (*write_error)(std::string_view text);
  // The SOURCE_DATE_EPOCH environment variable, or null where it is unset.
  const char* source_date_epoch;
};

// The identity values as this system gives them (the platform layer).
IdentitySource& system_identity();

// Prints the banner; "--version" ends there, "--help" and "-h" print the
// help; any other one argument is the path. Opens the target, gathers the
// values (or derives them from SOURCE_DATE_EPOCH) and writes the header;
// returns the exit status.
// A failure is told on standard output as before, and on standard error
// by one line that names the step that failed and the system's reason.
int run(const std::vector<std::string>& args, const Services& services);

}  // namespace vestrel
