#include "link/commands.h"
#include "link/compile_command.h"
#include "link/depfile.h"
#include "link/record.h"

namespace vestrel::link {

int write_placeholder(Host& host, const std::vector<std::string>& args) {
  if (args.size() != 1 || args[0].empty()) {
    host.print_error("usage: vestrel-link placeholder <path>\n");
    return 2;
  }
  const std::string& path = args[0];
  if (!host.make_directories(directory_of(path)) ||
      !host.replace_file(path, placeholder_header(base_name(path)))) {
    host.print_error("vestrel-link: cannot write " + path + ": " + host.error_text() + "\n");
    return 1;
  }
  return 0;
}

int record_compile(Host& host, const std::vector<std::string>& args) {
  const std::optional<Launch> launch =
      args.size() >= 2 ? split_launch(std::vector<std::string>(args.begin() + 2, args.end())) : std::nullopt;
  if (!launch) {
    host.print_error(
        "usage: vestrel-link record <key> <header name> [<launcher>...] -- <compiler> <args>...\n");
    return 2;
  }
  const std::string& key = args[0];
  const std::string& name = args[1];
  std::vector<std::string> command = launch->launcher;
  command.insert(command.end(), launch->compile.begin(), launch->compile.end());

  // The placeholder's include option may sit in a response file.
  const std::string cwd = host.current_directory();
  const std::vector<std::string> expanded = expand_response_files(
      launch->compile,
      [&](const std::string& path, std::string& contents) { return host.read_file(path, contents); });
  std::optional<std::string> work;
  std::string marker;
  for (const std::string& arg : expanded) {
    if ((work = placeholder_work_dir(arg, key))) {
      marker = arg;
      break;
    }
  }
  if (!work) {
    // Any other compile of the target: as if no one stood between.
    host.exec(command);
    host.print_error("vestrel-link: cannot run " + command[0] + ": " + host.error_text() + "\n");
    return 127;
  }

  // The build system makes the placeholder before this compile; a tool run
  // by hand in between may have removed it.
  const std::string placeholder_dir = *work + "/placeholder";
  const std::string placeholder = placeholder_dir + "/" + name;
  if (!host.exists(placeholder) &&
      !(host.make_directories(placeholder_dir) && host.replace_file(placeholder, placeholder_header(name)))) {
    host.print_error("vestrel-link: cannot write " + placeholder + ": " + host.error_text() + "\n");
    return 1;
  }
  StrippedCompile stripped = strip_outputs(expanded);
  Record record{cwd, marker, stripped.object, std::move(stripped.args)};
  const std::string record_path = *work + "/record";
  if (record.object.empty()) {
    host.print_error("vestrel-link: the identity source's compile names no object (-o)\n");
    return 1;
  }
  if (!host.replace_file(record_path, render_record(record))) {
    host.print_error("vestrel-link: cannot write " + record_path + ": " + host.error_text() + "\n");
    return 1;
  }

  const std::optional<int> status = host.run(command, "", nullptr);
  if (!status) {
    host.print_error("vestrel-link: cannot run " + command[0] + ": " + host.error_text() + "\n");
    return 127;
  }
  if (*status != 0 || stripped.depfile.empty()) return *status;
  // The record joins what the compile depends on: deleted, it makes the
  // build system compile the source again, which writes it anew.
  std::string deps;
  if (host.read_file(stripped.depfile, deps) &&
      !host.replace_file(stripped.depfile, append_prerequisite(deps, record_path))) {
    host.print_error("vestrel-link: cannot write " + stripped.depfile + ": " + host.error_text() + "\n");
    return 1;
  }
  return 0;
}

}  // namespace vestrel::link
