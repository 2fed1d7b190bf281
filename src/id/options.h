// vestrel-id's command line. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vestrel::id {

inline constexpr const char* kUsage =
    "usage: vestrel-id [--json | --guid] [--ledger DIR|URL|git:REPO]... FILE|DIR|GUID|PREFIX|BUILD-ID|-...\n"
    "       vestrel-id list [--json] [--ledger DIR|git:REPO]... [--target T] [--since TIME]\n"
    "       vestrel-id publish DIR|git:REPO OUTDIR\n"
    "       vestrel-id push [--ledger DIR] [--builder NAME] [--remote REMOTE]\n"
    "       vestrel-id --help | --version\n";

// The line after a usage error's message.
inline constexpr const char* kTryHelp = "Try 'vestrel-id --help'.\n";

enum class Command { kLookup, kList, kPublish };

struct Options {
  Command command = Command::kLookup;
  bool json = false;
  bool guid_only = false;  // --guid: the GUIDs alone
  bool help = false;
  bool version = false;
  std::vector<std::string> ledgers;
  std::vector<std::string> operands;  // files, directories, GUIDs and prefixes, in order
  std::optional<std::string> target;  // list --target
  std::optional<std::int64_t> since;  // list --since, seconds since 1970
};

struct PushOptions {
  std::string ledger;   // empty: VESTREL_LEDGER, else ./vestrel-ledger
  std::string builder;  // empty: the host name
  std::string remote = "origin";
  bool help = false;
};

// Nothing, with the reason in |error|, for a command line that makes no sense.
// |args| is the whole command line after the program's name: a first word
// "list" or "publish" names the command.
std::optional<Options> parse_options(const std::vector<std::string>& args, std::string& error);
std::optional<PushOptions> parse_push_options(const std::vector<std::string>& args, std::string& error);

// VESTREL_LEDGER's value: ledgers separated by spaces (or tabs), as
// DEBUGINFOD_URLS takes its servers; a ledger whose name holds a space is
// given with --ledger.
std::vector<std::string> split_ledger_list(std::string_view text);

// A builder's name becomes a ref's last part: letters, digits, '.', '_' and
// '-', not starting with '.' or '-', no "..", not ending in ".lock".
bool valid_builder_name(std::string_view name);

}  // namespace vestrel::id
