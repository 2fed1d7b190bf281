#include <algorithm>
#include <initializer_list>
#include <utility>

#include "link/commands.h"
#include "link/compile_command.h"
#include "link/depfile.h"
#include "link/record.h"
#include "link/recording.h"
#include "link/response_file.h"

namespace vestrel::link {

bool run_vestrel(Host& host, std::vector<std::string> vestrel, const std::string& directory,
                 const std::string& path, const std::string& header) {
  if (!host.make_directories(directory_of(header))) {
    host.print_error("vestrel-link: cannot make the directory of " + header + ": " + host.error_text() +
                     "\n");
    return false;
  }
  vestrel.push_back(path);
  std::string output;
  const std::optional<int> status = host.run(vestrel, directory, &output);
  if (!status) {
    host.print_error("vestrel-link: cannot run " + vestrel[0] + ": " + host.error_text() + "\n");
    return false;
  }
  if (*status != 0) {
    // Vestrel writes CR LF; the console shows its words as lines.
    std::string shown;
    for (const char c : output)
      if (c != '\r') shown += c;
    if (!shown.empty() && shown.back() != '\n') shown += '\n';
    host.print_error(shown + "vestrel-link: stamping " + header + " failed (status " +
                     std::to_string(*status) + ")\n");
    return false;
  }
  return true;
}

bool compile_identity(Host& host, const std::vector<std::string>& compile, const std::string& placeholder,
                      const std::string& directory, const std::string& header, const std::string& object,
                      const std::string& work, const std::vector<std::string>& extra, bool keep_object_time) {
  const std::string absolute_object = object.empty() || object[0] == '/' ? object : directory + "/" + object;
  const std::string fresh_object = absolute_object + ".vestrel.o";
  const std::string depfile = work + "/identity.d";
  host.remove(depfile);
  const std::vector<std::string> command =
      replay_compile(compile, placeholder, directory_of(header), extra, fresh_object, depfile);
  std::string output;
  const std::optional<int> status = host.run(command, directory, &output);
  if (!status || *status != 0) {
    host.print_error(output + "vestrel-link: compiling the identity source against " + header + " failed" +
                     (status ? "" : ": " + host.error_text()) + "\n");
    host.remove(fresh_object);
    return false;
  }
  if (!output.empty()) host.print_error(output);  // warnings

  std::string deps;
  if (!host.read_file(depfile, deps)) {
    host.print_error("vestrel-link: the compiler wrote no dependency file " + depfile + "\n");
    host.remove(fresh_object);
    return false;
  }
  // Each file of the header's name as the file system names it, so that
  // the comparison and the message hold no "..".
  std::vector<std::string> read = parse_depfile(deps);
  for (std::size_t i = 1; i < read.size(); ++i) {
    if (base_name(read[i]) != base_name(header)) continue;
    const std::string real = host.real_path(read[i][0] == '/' ? read[i] : directory + "/" + read[i]);
    if (!real.empty()) read[i] = real;
  }
  const std::string fresh = host.real_path(header);
  const std::string wrong =
      check_header_read(read, fresh.empty() ? header : fresh,
                        [](const std::string& a, const std::string& b) { return a == b; });
  if (!wrong.empty()) {
    host.print_error("vestrel-link: " + wrong + "\n");
    host.remove(fresh_object);
    return false;
  }

  // The object keeps the time the build system's own compile gave it: build
  // tools that log when a command started would otherwise take an object
  // written during the link for a changed input and link again next time.
  FileTimes times;
  const bool had_times = keep_object_time && host.file_times(absolute_object, times);
  if (!host.rename(fresh_object, absolute_object)) {
    host.print_error("vestrel-link: cannot replace " + absolute_object + ": " + host.error_text() + "\n");
    host.remove(fresh_object);
    return false;
  }
  if (had_times && !host.set_file_times(absolute_object, times)) {
    host.print_error("vestrel-link: cannot set the time of " + absolute_object + ": " + host.error_text() +
                     "\n");
    return false;
  }
  return true;
}

namespace {

// Takes the leading "--name=value" options named in |names| off |args|.
// False for an option of another name.
bool take_options(std::vector<std::string>& args,
                  std::initializer_list<std::pair<std::string_view, std::string*>> names) {
  while (!args.empty() && args[0].size() > 2 && args[0].compare(0, 2, "--") == 0) {
    const std::size_t equals = args[0].find('=');
    if (equals == std::string::npos) return true;
    bool known = false;
    for (const auto& [name, value] : names) {
      if (args[0].compare(0, equals, name) == 0 && equals == name.size()) {
        *value = args[0].substr(equals + 1);
        known = true;
      }
    }
    if (!known) return false;
    args.erase(args.begin());
  }
  return true;
}

// |path| as given, or from |from| where it is relative.
std::string under(const std::string& from, const std::string& path) {
  return !path.empty() && path[0] == '/' ? path : from + "/" + path;
}

// The record of this stamp, for the check after the link to complete.
bool write_pending(Host& host, const std::string& path, const LedgerRecord& pending) {
  if (host.replace_file(path, render_pending(pending))) return true;
  host.print_error("vestrel-link: cannot write " + path + ": " + host.error_text() + "\n");
  return false;
}

}  // namespace

int stamp(Host& host, const std::vector<std::string>& given) {
  std::vector<std::string> args = given;
  StampContext context{"", "", "", "cmake", ""};
  const bool options = take_options(args, {{"--target", &context.target},
                                           {"--config", &context.config},
                                           {"--source-dir", &context.source_dir},
                                           {"--generator", &context.generator}});
  const std::optional<Launch> split =
      options && args.size() >= 3 ? split_launch(std::vector<std::string>(args.begin() + 3, args.end()))
                                  : std::nullopt;
  if (!split || !split->launcher.empty()) {
    host.print_error(
        "usage: vestrel-link stamp [--target=<name>] [--config=<name>] [--source-dir=<dir>] "
        "[--generator=<name>] <build root> <header path> <record>|- -- <vestrel command>...\n");
    return 2;
  }
  const std::string& root = args[0];
  const std::string& path = args[1];
  const std::string& record_path = args[2];
  // The name Vestrel is given (which a reproducible build's GUID derives
  // from) is the path from the top of the build tree: it tells targets and
  // configurations apart, but not where the build tree is.
  const std::string header = under(root, path);
  if (!run_vestrel(host, split->compile, root, path, header)) return 1;
  if (record_path == "-") return 0;

  std::string text;
  if (!host.read_file(record_path, text)) {
    host.print_error("vestrel-link: cannot read " + record_path + " (" + host.error_text() +
                     "); was the identity source compiled?\n");
    return 1;
  }
  const std::optional<Record> record = parse_record(text);
  if (!record) {
    host.print_error("vestrel-link: " + record_path +
                     " is not a record of a compile; build again after removing it\n");
    return 1;
  }
  const std::string work = directory_of(record_path);
  const std::string pending_path = work + "/pending";
  // A pending record of an earlier link that failed must not be taken for
  // this one's.
  host.remove(pending_path);
  std::vector<std::string> extra;
  LedgerRecord pending;
  if (!prepare_mark(host, context, header, record->args, work, extra, pending)) return 1;
  if (!compile_identity(host, record->args, record->placeholder, record->directory, header, record->object,
                        work, extra, true))
    return 1;
  return write_pending(host, pending_path, pending) ? 0 : 1;
}

int write_mark(Host& host, const std::vector<std::string>& given) {
  std::vector<std::string> args = given;
  StampContext context{"", "", "", "cmake", ""};
  if (!take_options(args, {{"--target", &context.target},
                           {"--config", &context.config},
                           {"--source-dir", &context.source_dir},
                           {"--generator", &context.generator}}) ||
      args.size() != 3 || args[1].empty()) {
    host.print_error(
        "usage: vestrel-link mark [--target=<name>] [--config=<name>] [--source-dir=<dir>] "
        "[--generator=<name>] "
        "<build root> <header path> <work dir>\n");
    return 2;
  }
  const std::string& root = args[0];
  const std::string header = under(root, args[1]);
  const std::string& work = args[2];
  std::vector<std::string> extra;
  LedgerRecord pending;
  if (!prepare_mark(host, context, header, {}, work, extra, pending)) return 1;
  const std::string pending_path = work + "/pending";
  return write_pending(host, pending_path, pending) ? 0 : 1;
}

int verify(Host& host, const std::vector<std::string>& given) {
  std::vector<std::string> args = given;
  // The link command, when run as the link's launcher: the check is then
  // part of the link, and nothing the target runs after it (packing,
  // objcopy) sees an output that fails it.
  std::vector<std::string> link;
  const auto dashes = std::find(args.begin(), args.end(), "--");
  const bool launched = dashes != args.end();
  if (launched) {
    link.assign(dashes + 1, args.end());
    args.erase(dashes, args.end());
  }
  // After a link that may have been checked already: nothing left to do
  // when its pending record is gone.
  const bool if_pending = !args.empty() && args[0] == "--if-pending";
  if (if_pending) args.erase(args.begin());
  std::string ledger;
  if (!take_options(args, {{"--ledger", &ledger}}) || args.size() != (launched ? 2u : 3u) ||
      (launched && (link.empty() || if_pending))) {
    host.print_error(
        "usage: vestrel-link verify [--if-pending] [--ledger=<dir>] <build root> <pending> <output>\n"
        "       vestrel-link verify [--ledger=<dir>] <build root> <pending> -- <link command>...\n");
    return 2;
  }
  const std::string& root = args[0];
  const std::string& pending_path = args[1];
  std::string output = launched ? "" : args[2];
  if (launched) {
    const std::vector<std::string> expanded = expand_response_files(
        link, [&](const std::string& path, std::string& contents) { return host.read_file(path, contents); });
    for (std::size_t k = 0; k + 1 < expanded.size(); ++k)
      if (expanded[k] == "-o") output = expanded[k + 1];
    const std::optional<int> status = host.run(link, "", nullptr);
    if (!status) {
      host.print_error("vestrel-link: cannot run " + link[0] + ": " + host.error_text() + "\n");
      return 127;
    }
    if (*status != 0) return *status;
    if (output.empty()) {
      host.print_error("vestrel-link: the link command names no output (-o)\n");
      return 1;
    }
    if (output[0] != '/') output = host.current_directory() + "/" + output;
  }
  std::string text;
  if (!host.read_file(pending_path, text)) {
    if (if_pending) return 0;
    host.print_error("vestrel-link: cannot read " + pending_path + " (" + host.error_text() +
                     "): the link of " + output + " was not stamped\n");
    host.remove(output);
    return 1;
  }
  const std::optional<LedgerRecord> pending = parse_pending(text);
  if (!pending) {
    host.print_error("vestrel-link: " + pending_path + " is damaged; build again after removing it\n");
    host.remove(output);
    return 1;
  }
  // Used once: a later link without a stamp must not pass for this one.
  host.remove(pending_path);
  return finish_link(host, *pending, output, ledger, root) ? 0 : 1;
}

}  // namespace vestrel::link
