/*
 * Takes recorded command lines apart and puts them together again as plain lists of words; it runs
 * nothing, and touches files only through the ReadFile and SameFile callbacks. A stamped target's
 * compile is recognised by its placeholder include option, and that same option is what
 * replay_compile swaps for the fresh header's directory. replay_compile expects words that
 * strip_outputs has been through, because it adds its own object and dependency file at the end.
 * check_header_read then judges the paths that such a compile reported.
 */
#include "link/compile_command.h"

#include "link/response_file.h"

namespace vestrel::link {

namespace {

// Bounds the recursion, so a response file that names itself ends as a plain "@file" word instead
// of recursing forever.
constexpr int kResponseFileDepth = 8;

void expand_into(const std::vector<std::string>& args, const ReadFile& read, int depth,
                 std::vector<std::string>& out) {
  for (const std::string& arg : args) {
    std::string contents;
    // A lone "@" is an ordinary word. At depth 8 the read is not even tried, and the word goes
    // through unexpanded, just as when the read fails.
    if (arg.size() > 1 && arg[0] == '@' && depth < kResponseFileDepth && read(arg.substr(1), contents)) {
      expand_into(parse_response_file(contents), read, depth + 1, out);
    } else {
      out.push_back(arg);
    }
  }
}

bool starts_with(std::string_view s, std::string_view prefix) {
  // substr() clamps the length, so a string shorter than the prefix compares unequal instead of
  // throwing.
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

bool is_compiler_launcher(std::string_view name) {
  return name == "ccache" || name == "sccache" || name == "distcc" || name == "icecc";
}

std::string_view base_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string directory_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The root keeps its slash: "/x" gives "/", where the general case would give an empty string.
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::optional<Launch> split_launch(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    // The first "--" separates; later ones stay in the compile. "ccache -- g++ -c" gives launcher
    // {ccache} and compile {g++, -c}, and a "--" in front gives an empty launcher.
    if (args[i] != "--") continue;
    if (i + 1 == args.size()) return std::nullopt;
    Launch launch;
    launch.launcher.assign(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(i));
    launch.compile.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
    return launch;
  }
  return std::nullopt;
}

std::vector<std::string> expand_response_files(const std::vector<std::string>& args, const ReadFile& read) {
  std::vector<std::string> out;
  expand_into(args, read, 0, out);
  return out;
}

std::optional<std::string> placeholder_work_dir(std::string_view arg, std::string_view key) {
  constexpr std::string_view kSuffix = "/placeholder";
  // The size test demands at least one character between "-I" and the suffix, which also keeps the
  // unsigned subtractions below from wrapping.
  if (!starts_with(arg, "-I") || key.empty() || arg.size() <= 2 + kSuffix.size()) return std::nullopt;
  if (arg.substr(arg.size() - kSuffix.size()) != kSuffix) return std::nullopt;
  const std::string_view dir = arg.substr(2, arg.size() - 2 - kSuffix.size());
  // "<...>/<key>" or a bare "<key>", then at most one configuration below it.
  auto is_key_dir = [&](std::string_view d) {
    // The key must be a whole path component: with key "app", "out/app" matches and "out/myapp"
    // does not.
    return d == key || (d.size() > key.size() && d.substr(d.size() - key.size()) == key &&
                        d[d.size() - key.size() - 1] == '/');
  };
  if (is_key_dir(dir)) return std::string(dir);
  // With key "app", "out/app/Debug" passes because its parent "out/app" does, and the full
  // "out/app/Debug" is returned. A trailing slash with nothing after it does not count as a
  // configuration.
  const std::size_t slash = dir.rfind('/');
  if (slash != std::string_view::npos && slash + 1 < dir.size() && is_key_dir(dir.substr(0, slash)))
    return std::string(dir);
  return std::nullopt;
}

StrippedCompile strip_outputs(const std::vector<std::string>& compile) {
  StrippedCompile out;
  for (std::size_t i = 0; i < compile.size(); ++i) {
    const std::string& arg = compile[i];
    const bool has_next = i + 1 < compile.size();
    // The first word is the compiler and is kept whatever it looks like.
    if (i == 0) {
      out.args.push_back(arg);
    } else if (arg == "-o" && has_next) {
      out.object = compile[++i];
    } else if (arg == "-MF" && has_next) {
      out.depfile = compile[++i];
    } else if ((arg == "-MT" || arg == "-MQ") && has_next) {
      // The target name after the option goes too, or it would stay behind looking like an input
      // file.
      ++i;
    } else if (arg == "-MD" || arg == "-MMD" || arg == "-MP") {
    } else if (starts_with(arg, "-MF")) {
      // The separate forms are tested first, because a bare "-MF" also starts with "-MF".
      out.depfile = arg.substr(3);
    } else if (starts_with(arg, "-MT") || starts_with(arg, "-MQ")) {
    } else if (starts_with(arg, "-o") && arg.size() > 2) {
      out.object = arg.substr(2);
    } else {
      out.args.push_back(arg);
    }
  }
  return out;
}

std::vector<std::string> replay_compile(const std::vector<std::string>& args,
                                        std::string_view placeholder_include, std::string_view header_dir,
                                        const std::vector<std::string>& extra, std::string_view object,
                                        std::string_view depfile) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Index 1 is the place just after the compiler, so |extra| comes before every recorded
    // argument.
    if (i == 1) out.insert(out.end(), extra.begin(), extra.end());
    if (i > 0 && args[i] == placeholder_include)
      out.push_back("-I" + std::string(header_dir));
    else
      out.push_back(args[i]);
  }
  // With the compiler alone the loop never reaches index 1, so |extra| is added here.
  if (args.size() == 1) out.insert(out.end(), extra.begin(), extra.end());
  for (std::string_view word :
       {std::string_view("-MD"), std::string_view("-MF"), depfile, std::string_view("-o"), object})
    out.emplace_back(word);
  return out;
}

std::string check_header_read(const std::vector<std::string>& depfile_paths, const std::string& fresh,
                              const SameFile& same_file) {
  const std::string_view name = base_name(fresh);
  bool read_fresh = false;
  for (std::size_t i = 1; i < depfile_paths.size(); ++i) {  // [0] is the object
    const std::string& path = depfile_paths[i];
    if (base_name(path) != name) continue;
    if (same_file(path, fresh)) {
      read_fresh = true;
    } else {
      // One other file of this name fails the check even if the fresh header was read as well,
      // since either could have supplied the values.
      return "the identity source read " + path + " instead of the header just stamped, " + fresh +
             " (a leftover? remove it, or rename one of them)";
    }
  }
  if (!read_fresh) return "the identity source did not include " + fresh;
  return "";
}

std::vector<std::string> keep_symbol_in_link(std::vector<std::string> link, const std::string& symbol) {
  std::size_t program = 0;
  while (program + 1 < link.size() && is_compiler_launcher(base_name(link[program]))) ++program;
  // The loop stops at the last word at the latest, so this holds only for an empty command.
  if (program >= link.size()) return link;
  const std::string_view tool = base_name(link[program]);
  const auto ends_with = [&](std::string_view tail) {
    return tool.size() >= tail.size() && tool.substr(tool.size() - tail.size()) == tail;
  };
  const auto at = link.begin() + static_cast<std::ptrdiff_t>(program) + 1;
  // Matches names such as "ld.lld" and "x86_64-linux-gnu-ld.bfd". A linker takes the option as two
  // words, while a compiler driver has to be told to pass it on with -Wl.
  if (tool == "ld" || ends_with("-ld") || tool.substr(0, 3) == "ld." ||
      tool.find("-ld.") != std::string_view::npos || ends_with("lld")) {
    link.insert(at, {"-u", symbol});
  } else if (!ends_with("ar") && !ends_with("ranlib")) {
    link.insert(at, "-Wl,-u," + symbol);
  }
  return link;
}

}  // namespace vestrel::link
