// vestrel-id's command line. Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vestrel::id {

inline constexpr const char* kUsage =
    "usage: vestrel-id [--json] [--ledger DIR|URL|git:REPO]... FILE|GUID...\n"
    "       vestrel-id push [--ledger DIR] [--builder NAME] [--remote REMOTE]\n";

struct Options {
  bool json = false;
  bool help = false;
  bool version = false;
  std::vector<std::string> ledgers;
  std::vector<std::string> operands;  // files and GUIDs, in order
};

struct PushOptions {
  std::string ledger;   // empty: VESTREL_LEDGER, else ./vestrel-ledger
  std::string builder;  // empty: the host name
  std::string remote = "origin";
};

// Nothing, with the reason in |error|, for a command line that makes no sense.
std::optional<Options> parse_options(const std::vector<std::string>& args, std::string& error);
std::optional<PushOptions> parse_push_options(const std::vector<std::string>& args, std::string& error);

// A builder's name becomes a ref's last part: letters, digits, '.', '_' and
// '-', not starting with '.' or '-', no "..", not ending in ".lock".
bool valid_builder_name(std::string_view name);

}  // namespace vestrel::id
