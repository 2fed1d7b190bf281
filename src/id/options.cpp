#include "id/options.h"

namespace vestrel::id {

namespace {

// "--name VALUE" or "--name=VALUE" at args[i]; advances |i| past a value
// taken from the next argument.
bool take_value(const std::vector<std::string>& args, std::size_t& i, std::string_view name,
                std::string& value, bool& matched, std::string& error) {
  const std::string& arg = args[i];
  matched = false;
  if (arg == name) {
    matched = true;
    if (i + 1 >= args.size()) {
      error = std::string(name) + " needs a value";
      return false;
    }
    value = args[++i];
  } else if (arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 && arg[name.size()] == '=') {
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
  bool operands_only = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (operands_only || arg.empty() || arg[0] != '-' || arg == "-") {
      options.operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      operands_only = true;
      continue;
    }
    if (arg == "--json") {
      options.json = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      continue;
    }
    if (arg == "--version") {
      options.version = true;
      continue;
    }
    bool matched = false;
    std::string value;
    if (!take_value(args, i, "--ledger", value, matched, error)) return std::nullopt;
    if (matched) {
      options.ledgers.push_back(value);
      continue;
    }
    error = "unknown option " + arg;
    return std::nullopt;
  }
  if (options.operands.empty() && !options.help && !options.version) {
    error = "no file or GUID to look up";
    return std::nullopt;
  }
  return options;
}

std::optional<PushOptions> parse_push_options(const std::vector<std::string>& args, std::string& error) {
  PushOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    bool matched = false;
    std::string value;
    for (const auto& [name, field] : {std::pair<std::string_view, std::string*>{"--ledger", &options.ledger},
                                      {"--builder", &options.builder},
                                      {"--remote", &options.remote}}) {
      if (!take_value(args, i, name, value, matched, error)) return std::nullopt;
      if (matched) {
        *field = value;
        break;
      }
    }
    if (!matched) {
      error = "push: unexpected argument " + args[i];
      return std::nullopt;
    }
  }
  if (options.remote[0] == '-') {
    error = "push: not a usable remote: " + options.remote;
    return std::nullopt;
  }
  if (!options.builder.empty() && !valid_builder_name(options.builder)) {
    error = "push: not a usable builder name: " + options.builder;
    return std::nullopt;
  }
  return options;
}

bool valid_builder_name(std::string_view name) {
  if (name.empty() || name[0] == '.' || name[0] == '-') return false;
  if (name.find("..") != std::string_view::npos) return false;
  if (name.size() >= 5 && name.substr(name.size() - 5) == ".lock") return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace vestrel::id
