// Running another program: the one way vestrel-link and vestrel-id do it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/result.h"

namespace vestrel::os {

struct RunOptions {
  std::string directory;                  // where it runs; ours when empty
  std::optional<std::string_view> input;  // fed to its standard input, then closed
  std::string* output = nullptr;          // its standard output, when given
  bool capture_errors = false;            // standard error into |output| as well
};

// Runs |argv| (looked up on PATH) and waits. Returns its exit status, or
// 128 + the signal that ended it; an error when it could not be started
// (the message names the program).
Result<int> run_process(const std::vector<std::string>& argv, const RunOptions& options);

// Becomes |argv|; returns only on failure, with why.
Error exec_process(const std::vector<std::string>& argv);

}  // namespace vestrel::os
