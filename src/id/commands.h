// vestrel-id's commands over the System they are given; each returns the
// process's exit status.
#pragma once

#include <string>
#include <vector>

#include "id/options.h"
#include "id/system.h"

namespace vestrel::id {

// vestrel-id [--json | --guid] [--ledger L]... FILE|DIR|GUID|PREFIX|-...,
// and the list and publish commands it hands on to.
int lookup(System& system, const std::vector<std::string>& args);

// vestrel-id list [--json] [--ledger L]... [--target T] [--since TIME]
int list(System& system, const Options& options);

// vestrel-id publish LEDGER OUTDIR
int publish(System& system, const Options& options);

// vestrel-id push [--ledger DIR] [--builder NAME] [--remote R]
int push(System& system, const std::vector<std::string>& args);

}  // namespace vestrel::id
