/*
 * Parses the command lines of lookup, list, publish and push, and checks the names given there.
 * Both parsers walk the arguments once and leave options that carry a value to take_value, which
 * moves their index when the value is a separate argument. A parser that fails returns nullopt
 * with the reason in error, and combinations and operand counts are checked only after the walk.
 * The two text helpers at the end keep no state.
 */
#include "id/options.h"

#include "id/time_iso.h"

namespace vestrel::id {

namespace {

// "--name VALUE" or "--name=VALUE" at args[i]; advances |i| past a value
// taken from the next argument.
bool take_value(const std::vector<std::string>& args, std::size_t& i, std::string_view name,
                std::string& value, bool& matched, std::string& error) {
  // False means a bad value, with error set. True with matched false means the argument is
  // something else, so the caller can try the next name.
  const std::string& arg = args[i];
  matched = false;
  if (arg == name) {
    matched = true;
    if (i + 1 >= args.size()) {
      error = std::string(name) + " needs a value";
      return false;
    }
    // The next argument is taken whatever it looks like: --ledger --json names a ledger called
    // --json. The caller's own ++i then steps past it.
    value = args[++i];
  } else if (arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 && arg[name.size()] == '=') {
    // The character after the name must be '=', so --ledgers=a is not taken for --ledger. Only
    // that first '=' splits: --target=a=b gives a=b.
    matched = true;
    value = arg.substr(name.size() + 1);
  } else {
    return true;
  }
  if (value.empty()) {
    error = std::string(name) + " needs a value";
    return false;
  }
  return true;
}

}  // namespace

std::optional<Options> parse_options(const std::vector<std::string>& args, std::string& error) {
  Options options;
  std::size_t i = 0;
  // A command is recognised only as the first argument. In "--json list" the word list is an
  // operand of a lookup, and "-- list" looks up a file of that name.
  if (!args.empty() && args[0] == "list") {
    options.command = Command::kList;
    i = 1;
  } else if (!args.empty() && args[0] == "publish") {
    options.command = Command::kPublish;
    i = 1;
  }
  const bool lookup = options.command == Command::kLookup;
  const bool list = options.command == Command::kList;
  bool operands_only = false;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (operands_only || arg.empty() || arg[0] != '-' || arg == "-") {
      options.operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      operands_only = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      continue;
    }
    // Options are tied to their commands: "list --version" falls through to the unknown option
    // error at the end of the loop.
    if (arg == "--version" && lookup) {
      options.version = true;
      continue;
    }
    if (arg == "--json" && (lookup || list)) {
      options.json = true;
      continue;
    }
    if (arg == "--guid" && lookup) {
      options.guid_only = true;
      continue;
    }
    bool matched = false;
    std::string value;
    if (lookup || list) {
      if (!take_value(args, i, "--ledger", value, matched, error)) return std::nullopt;
      // Repeated --ledger options add up, while a repeated --target or --since replaces the
      // earlier one.
      if (matched) {
        options.ledgers.push_back(value);
        continue;
      }
    }
    if (list) {
      if (!take_value(args, i, "--target", value, matched, error)) return std::nullopt;
      if (matched) {
        options.target = value;
        continue;
      }
      if (!take_value(args, i, "--since", value, matched, error)) return std::nullopt;
      if (matched) {
        options.since = parse_since(value);
        if (!options.since) {
          error = "--since: not a time: " + value + " (YYYY-MM-DD, YYYY-MM-DDThh:mm:ssZ or @SECONDS)";
          return std::nullopt;
        }
        continue;
      }
    }
    error = "unknown option " + arg;
    return std::nullopt;
  }
  // Returning here lets --help stand without operands. An unknown option anywhere still fails, as
  // the loop has returned by then.
  if (options.help || options.version) return options;
  if (options.json && options.guid_only) {
    error = "--guid and --json do not go together";
    return std::nullopt;
  }
  switch (options.command) {
    case Command::kLookup:
      if (options.operands.empty()) {
        error = "missing FILE, DIR or GUID to look up";
        return std::nullopt;
      }
      break;
    case Command::kList:
      if (!options.operands.empty()) {
        error = "list: unexpected argument " + options.operands[0];
        return std::nullopt;
      }
      break;
    case Command::kPublish:
      if (options.operands.size() != 2) {
        // operands[2] is read only when there are three or more, since two was ruled out above.
        error = options.operands.size() < 2 ? "publish: missing LEDGER or OUTDIR"
                                            : "publish: unexpected argument " + options.operands[2];
        return std::nullopt;
      }
      break;
  }
  return options;
}

std::optional<PushOptions> parse_push_options(const std::vector<std::string>& args, std::string& error) {
  PushOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      options.help = true;
      continue;
    }
    bool matched = false;
    std::string value;
    for (const auto& [name, field] : {std::pair<std::string_view, std::string*>{"--ledger", &options.ledger},
                                      {"--builder", &options.builder},
                                      {"--remote", &options.remote}}) {
      if (!take_value(args, i, name, value, matched, error)) return std::nullopt;
      // The break matters: another take_value call would reset matched to false, and an accepted
      // option would be refused below.
      if (matched) {
        *field = value;
        break;
      }
    }
    if (!matched) {
      error = args[i].size() > 1 && args[i][0] == '-' ? "push: unknown option " + args[i]
                                                      : "push: unexpected argument " + args[i];
      return std::nullopt;
    }
  }
  // These checks also run when --help was given, unlike in parse_options. On an empty string, [0]
  // reads the terminating null, so this test passes it.
  if (options.remote[0] == '-') {
    error = "push: not a usable remote: " + options.remote;
    return std::nullopt;
  }
  // An empty builder can only mean that none was given, since take_value refuses empty values; it
  // is passed on as it is.
  if (!options.builder.empty() && !valid_builder_name(options.builder)) {
    error = "push: not a usable builder name: " + options.builder;
    return std::nullopt;
  }
  return options;
}

std::vector<std::string> split_ledger_list(std::string_view text) {
  std::vector<std::string> names;
  std::size_t at = 0;
  while (at < text.size()) {
    // Runs of blanks yield no empty names: " a  b " gives a and b, and trailing blanks end the
    // loop here.
    const std::size_t start = text.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    std::size_t end = text.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = text.size();
    names.emplace_back(text.substr(start, end - start));
    at = end;
  }
  return names;
}

bool valid_builder_name(std::string_view name) {
  // Git likewise refuses a ref name part that starts with a dot, holds ".." or ends in ".lock".
  if (name.empty() || name[0] == '.' || name[0] == '-') return false;
  if (name.find("..") != std::string_view::npos) return false;
  // The size test comes first because size() - 5 would wrap for a shorter name and make substr
  // throw.
  if (name.size() >= 5 && name.substr(name.size() - 5) == ".lock") return false;
  for (const char c : name) {
    // Spelled-out ranges do not depend on the locale as isalnum does. A slash is refused, so the
    // name stays a single path component.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace vestrel::id
