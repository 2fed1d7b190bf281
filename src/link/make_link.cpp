// "vestrel-link link": the stamped link of a build with no integration of
// its own (a Makefile's link rule), through the same steps as CMake's and
// Meson's: stamp, compile the identity source with the mark, link, check
// the output, record.
#include <utility>

#include "link/commands.h"
#include "link/compile_command.h"
#include "link/mark.h"
#include "link/recording.h"
#include "link/response_file.h"

namespace vestrel::link {

namespace {

constexpr const char* kUsage =
    "usage: vestrel-link link --vestrel=<path> --header=<path> --target=<name> [--config=<name>] "
    "[--ledger=<dir>] [--output=<path>] -- <compile command>... -- <link command>...\n";

bool take(const std::string& arg, std::string_view name, std::string& value) {
  if (arg.compare(0, name.size(), name) != 0) return false;
  value = arg.substr(name.size());
  return true;
}

}  // namespace

int make_link(Host& host, const std::vector<std::string>& args) {
  std::string vestrel, header_path, target, config, ledger, output;
  std::size_t i = 0;
  for (; i < args.size() && args[i] != "--"; ++i) {
    const std::string& arg = args[i];
    if (!take(arg, "--vestrel=", vestrel) && !take(arg, "--header=", header_path) &&
        !take(arg, "--target=", target) && !take(arg, "--config=", config) &&
        !take(arg, "--ledger=", ledger) && !take(arg, "--output=", output)) {
      host.print_error(kUsage);
      return 2;
    }
  }
  std::vector<std::string> compile, link;
  std::size_t j = i + 1;
  for (; j < args.size() && args[j] != "--"; ++j) compile.push_back(args[j]);
  for (std::size_t k = j + 1; k < args.size(); ++k) link.push_back(args[k]);
  if (i == args.size() || j == args.size() || vestrel.empty() || header_path.empty() || target.empty() ||
      compile.empty() || link.empty()) {
    host.print_error(kUsage);
    return 2;
  }
  // The compile runs without a launcher: its header is new every time, so a
  // cache would only fill up.
  while (compile.size() > 1 && is_compiler_launcher(base_name(compile[0]))) compile.erase(compile.begin());
  const StrippedCompile stripped = strip_outputs(compile);
  if (stripped.object.empty()) {
    host.print_error("vestrel-link: the identity source's compile names no object (-o)\n");
    return 2;
  }
  if (output.empty()) {
    const std::vector<std::string> expanded = expand_response_files(
        link, [&](const std::string& path, std::string& contents) { return host.read_file(path, contents); });
    for (std::size_t k = 0; k + 1 < expanded.size(); ++k)
      if (expanded[k] == "-o") output = expanded[k + 1];
    if (output.empty()) {
      host.print_error("vestrel-link: the link command names no output (-o); give --output=\n");
      return 2;
    }
  }

  // Make runs the rule where the build is: paths are taken from there, and
  // Vestrel is given the header's path as written.
  const std::string root = host.current_directory();
  const std::string header = header_path[0] == '/' ? header_path : root + "/" + header_path;
  if (!run_vestrel(host, {vestrel}, root, header_path, header)) return 1;

  const std::string work = directory_of(header) + "/.vestrel-" + mark_symbol(target).substr(13);
  std::vector<std::string> extra;
  LedgerRecord record;
  if (!prepare_mark(host, StampContext{target, config, root, "make", "make"}, header, stripped.args, work,
                    extra, record))
    return 1;
  // No placeholder here: the header's own directory stays as it is.
  const std::string same = "-I" + directory_of(header);
  if (!compile_identity(host, stripped.args, same, root, header, stripped.object, work, extra, false))
    return 1;

  // The link keeps the mark's symbol, which nothing refers to.
  link = keep_symbol_in_link(std::move(link), mark_symbol(target));
  const std::optional<int> status = host.run(link, "", nullptr);
  if (!status) {
    host.print_error("vestrel-link: cannot run " + link[0] + ": " + host.error_text() + "\n");
    return 127;
  }
  if (*status != 0) return *status;
  return finish_link(host, record, output, ledger, root) ? 0 : 1;
}

}  // namespace vestrel::link
