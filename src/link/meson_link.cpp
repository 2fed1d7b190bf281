// The Meson integration. meson-prepare runs as a build rule of the stamped
// target, before its compiles, and lays out the target's stamping directory
// (the header's):
//
//   placeholder/<name>  a fixed header that the build's own compile of the
//                       identity source includes;
//   ld/ld, ld/ld.bfd... links to this program: the target's link argument
//                       -B<dir>/ld/ makes GCC and Clang run its linker from
//                       there, for this target's link only;
//   ld/settings         Vestrel, the header and the identity source.
//
// The rule's dependency file names each of these, so a build after one was
// deleted makes it again. Run as the linker, this program stamps the header,
// compiles the identity source against it with Meson's own command (from
// compile_commands.json), links that object in place of Meson's, and runs
// the real linker. Nothing Meson tracks is written, so a build with nothing
// to do runs nothing.
#include <string_view>

#include "link/commands.h"
#include "link/compile_command.h"
#include "link/compile_database.h"
#include "link/depfile.h"
#include "link/mark.h"
#include "link/record.h"
#include "link/recording.h"
#include "link/response_file.h"

namespace vestrel::link {

namespace {

constexpr std::string_view kMark = "--vestrel-stamp";
constexpr const char* kLinkerNames[] = {"ld", "ld.bfd", "ld.gold", "ld.lld", "ld.mold"};
// Launchers Meson may put before the compiler. The link's compile leaves
// them out: its header is new every time, so a cache would only fill up.
constexpr std::string_view kLaunchers[] = {"ccache", "sccache"};

struct Settings {
  std::string vestrel;
  std::string header;
  std::string source;
  std::string config;
};

int fail(Host& host, const std::string& why) {
  host.print_error("vestrel-link: " + why + "\n");
  return 1;
}

bool take_option(std::string_view arg, std::string_view name, std::string& value) {
  if (arg.substr(0, name.size()) != name) return false;
  value.assign(arg.substr(name.size()));
  return true;
}

bool write_if_changed(Host& host, const std::string& path, const std::string& contents) {
  std::string held;
  if (host.read_file(path, held) && held == contents) return true;
  return host.replace_file(path, contents);
}

std::string settings_text(const Settings& s) {
  Record as_record{s.vestrel, s.header, s.source, {"-", s.config}};
  return render_record(as_record);
}

std::optional<Settings> parse_settings(std::string_view text) {
  const std::optional<Record> r = parse_record(text);
  if (!r) return std::nullopt;
  return Settings{r->directory, r->placeholder, r->object, r->args.size() > 1 ? r->args[1] : ""};
}

std::string absolute(Host& host, const std::string& path) {
  return path.empty() || path[0] == '/' ? path : host.current_directory() + "/" + path;
}

}  // namespace

int meson_prepare(Host& host, const std::string& self, const std::vector<std::string>& args) {
  Settings settings;
  std::vector<std::string> positional;
  for (const std::string& arg : args) {
    if (!take_option(arg, "--vestrel=", settings.vestrel) &&
        !take_option(arg, "--header=", settings.header) && !take_option(arg, "--source=", settings.source) &&
        !take_option(arg, "--config=", settings.config))
      positional.push_back(arg);
  }
  if (positional.size() != 2 || settings.vestrel.empty() || settings.header.empty() ||
      settings.source.empty()) {
    host.print_error(
        "usage: vestrel-link meson-prepare --vestrel=<path> --header=<path> --source=<path> "
        "[--config=<buildtype>] <output> <depfile>\n");
    return 2;
  }
  const std::string& output = positional[0];
  const std::string& depfile = positional[1];
  settings.header = absolute(host, settings.header);
  const std::string source = host.real_path(settings.source);
  if (source.empty()) return fail(host, "no identity source " + settings.source + " (check --source=)");
  settings.source = source;
  if (!host.is_executable_file(settings.vestrel))
    return fail(host, "no Vestrel at " + settings.vestrel + " (check --vestrel=)");

  const std::string dir = directory_of(settings.header);
  const std::string name(base_name(settings.header));
  const std::string placeholder = dir + "/placeholder/" + name;
  const std::string ld_dir = dir + "/ld";
  std::string made = escape_for_depfile(output) + ":";
  auto made_file = [&](const std::string& path) { made += " \\\n " + escape_for_depfile(path); };

  if (!host.make_directories(dir + "/placeholder") || !host.make_directories(ld_dir) ||
      !write_if_changed(host, placeholder, placeholder_header(name)))
    return fail(host, "cannot lay out " + dir + ": " + host.error_text());
  made_file(placeholder);
  const std::string me = host.real_path(self.find('/') == std::string::npos ? host.self_path() : self);
  for (const char* linker : kLinkerNames) {
    const std::string link = ld_dir + "/" + linker;
    if (!host.ensure_symlink(link, me))
      return fail(host, "cannot make the link " + link + ": " + host.error_text());
    made_file(link);
  }
  const std::string settings_path = ld_dir + "/settings";
  if (!write_if_changed(host, settings_path, settings_text(settings)))
    return fail(host, "cannot write " + settings_path + ": " + host.error_text());
  made_file(settings_path);
  // A new set-up may serve another target: the link claims it afresh.
  host.remove(ld_dir + "/owner");

  if (!write_if_changed(host, output,
                        "/* Vestrel's set-up of " + name + "'s target: nothing to include. */\n") ||
      !host.replace_file(depfile, made + "\n"))
    return fail(host, "cannot write " + output + ": " + host.error_text());
  return 0;
}

int meson_link(Host& host, const std::string& invoked_as, const std::vector<std::string>& args) {
  const std::string own_dir = directory_of(invoked_as);
  const std::string name(base_name(invoked_as));
  std::string text;
  if (!host.read_file(own_dir + "/settings", text))
    return fail(host,
                "cannot read " + own_dir + "/settings (" + host.error_text() + "); build again to remake it");
  const std::optional<Settings> settings = parse_settings(text);
  if (!settings) return fail(host, own_dir + "/settings is damaged; delete it and build again");
  const std::string header_dir = directory_of(settings->header);
  const std::string placeholder_include = "-I" + header_dir + "/placeholder";

  std::vector<std::string> link_args;
  for (const std::string& arg : args)
    if (arg != kMark) link_args.push_back(arg);
  const ReadFile read = [&](const std::string& path, std::string& contents) {
    return host.read_file(path, contents);
  };
  const std::vector<std::string> expanded = expand_response_files(link_args, read);
  std::string output;
  for (std::size_t i = 0; i + 1 < expanded.size(); ++i)
    if (expanded[i] == "-o") output = expanded[i + 1];

  // One stamping directory serves one target: a header on disk can hold the
  // identity of one program only.
  const std::string owner = own_dir + "/owner";
  bool existed = false;
  if (!host.create_exclusive(owner, output, existed)) {
    std::string claimed;
    if (!existed || !host.read_file(owner, claimed))
      return fail(host, "cannot write " + owner + ": " + host.error_text());
    if (claimed != output)
      return fail(host, settings->header + " is stamped in the link of " + claimed + ", and " + output +
                            " links with the same Vestrel dependency too: give each target a dependency of "
                            "its own (vestrel-link meson-prepare with another --header)");
  }

  // The build root is where Ninja runs the link.
  const std::string root = host.current_directory();
  std::string path = settings->header;
  if (path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/')
    path = path.substr(root.size() + 1);
  if (!run_vestrel(host, {settings->vestrel}, root, path, settings->header)) return 1;

  // Meson's compile of the identity source whose object is in this link.
  const std::string database_path = root + "/compile_commands.json";
  std::string database_text;
  if (!host.read_file(database_path, database_text))
    return fail(host, "cannot read " + database_path + ": " + host.error_text());
  const std::optional<std::vector<CompileEntry>> database = parse_compile_database(database_text);
  if (!database) return fail(host, database_path + " is not a compilation database");
  const CompileEntry* entry = nullptr;
  std::string tracked;
  for (const CompileEntry& candidate : *database) {
    const std::string file = candidate.file.empty() || candidate.file[0] == '/'
                                 ? candidate.file
                                 : candidate.directory + "/" + candidate.file;
    if (host.real_path(file) != settings->source) continue;
    const StrippedCompile stripped = strip_outputs(candidate.arguments);
    for (const std::string& arg : expanded) {
      if (!stripped.object.empty() && arg == stripped.object) {
        entry = &candidate;
        tracked = stripped.object;
      }
    }
  }
  if (entry == nullptr)
    return fail(
        host, settings->source + " is not compiled into " + output + " (is it one of the target's sources?)");

  // Any other object compiled against the placeholder would carry no
  // identity beside the stamped one.
  for (const std::string& arg : expanded) {
    const std::string_view ext = arg.size() > 2 ? std::string_view(arg).substr(arg.size() - 2) : "";
    if (arg == tracked || arg[0] == '-' || ext != ".o") continue;
    std::string bytes;
    if (host.read_file(arg, bytes) && bytes.find(kPlaceholderMark) != std::string::npos)
      return fail(host, arg + " was compiled against the placeholder " +
                            std::string(base_name(settings->header)) + ": only " + settings->source +
                            " may include it");
  }

  std::vector<std::string> compile = entry->arguments;
  while (compile.size() > 1) {
    bool launcher = false;
    for (std::string_view l : kLaunchers) launcher = launcher || base_name(compile[0]) == l;
    if (!launcher) break;
    compile.erase(compile.begin());
  }
  const std::string fresh = header_dir + "/identity.o";
  const std::vector<std::string> replayed = strip_outputs(compile).args;
  const StampContext context{std::string(base_name(output)), settings->config, directory_of(settings->source),
                             "meson", "ninja"};
  std::vector<std::string> extra;
  LedgerRecord record;
  if (!prepare_mark(host, context, settings->header, replayed, header_dir, extra, record)) return 1;
  if (!compile_identity(host, replayed, placeholder_include,
                        entry->directory.empty() ? root : entry->directory, settings->header, fresh,
                        header_dir, extra, false))
    return 1;

  // The fresh object takes the tracked one's place, and the mark leaves, on
  // the command line and in response files alike (GCC hands the linker one
  // of its own when it was given one).
  auto swap = [&](const std::vector<std::string>& in) {
    std::vector<std::string> out;
    for (const std::string& a : in)
      if (a != kMark) out.push_back(a == tracked ? fresh : a);
    return out;
  };
  std::vector<std::string> final_args;
  for (std::size_t i = 0; i < link_args.size(); ++i) {
    std::string arg = link_args[i];
    std::string contents;
    if (arg.size() > 1 && arg[0] == '@' && host.read_file(arg.substr(1), contents)) {
      const std::vector<std::string> inner = parse_response_file(contents);
      const std::vector<std::string> swapped = swap(inner);
      if (swapped != inner) {
        const std::string rewritten = header_dir + "/link" + std::to_string(i) + ".rsp";
        if (!host.replace_file(rewritten, render_response_file(swapped)))
          return fail(host, "cannot write " + rewritten + ": " + host.error_text());
        arg = "@" + rewritten;
      }
    } else if (arg == tracked) {
      arg = fresh;
    }
    final_args.push_back(arg);
  }

  // The real linker: the next of this name on COMPILER_PATH, then PATH.
  const std::string me = host.self_path();
  std::string search = host.environment("COMPILER_PATH").value_or("");
  search += ":" + host.environment("PATH").value_or("");
  std::string linker;
  std::size_t start = 0;
  while (linker.empty() && start <= search.size()) {
    std::size_t end = search.find(':', start);
    if (end == std::string::npos) end = search.size();
    std::string folder = search.substr(start, end - start);
    start = end + 1;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (folder.empty() || host.real_path(folder) == host.real_path(own_dir)) continue;
    const std::string candidate = folder + "/" + name;
    if (host.is_executable_file(candidate) && host.real_path(candidate) != me) linker = candidate;
  }
  if (linker.empty()) return fail(host, "no " + name + " found on COMPILER_PATH or PATH");
  // The link is told to keep the mark's symbol, which nothing refers to:
  // --gc-sections and PE links drop its section otherwise (32-bit Windows
  // prefixes C names with '_').
  std::string symbol = mark_symbol(context.target);
  for (const std::string& arg : expanded) {
    if (arg == "i386pe") {
      symbol.insert(0, 1, '_');
      break;
    }
  }
  final_args.push_back("-u");
  final_args.push_back(symbol);
  final_args.insert(final_args.begin(), linker);
  const std::optional<int> status = host.run(final_args, "", nullptr);
  if (!status) return fail(host, "cannot run " + linker + ": " + host.error_text());
  if (*status != 0) return *status;
  if (output.empty()) return fail(host, "the link names no output (-o)");
  return finish_link(host, record, output, "", root) ? 0 : 1;
}

}  // namespace vestrel::link
