// vestrel-id's commands over the System they are given; each returns the
// process's exit status.
#pragma once

#include <string>
#include <vector>

#include "id/system.h"

namespace vestrel::id {

// vestrel-id [--json] [--ledger L]... FILE|GUID...
int lookup(System& system, const std::vector<std::string>& args);

// vestrel-id push [--ledger DIR] [--builder NAME] [--remote R]
int push(System& system, const std::vector<std::string>& args);

}  // namespace vestrel::id
