// vestrel-id push: a builder's records into refs/vestrel-ledger/<builder> of
// the project's repository, by git's plumbing. The ref's commit holds one
// file, ledger.jsonl; each push adds the records the ref lacks, never
// changing one it has, so a ref only ever grows.
#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "id/commands.h"
#include "id/ledger_lines.h"
#include "id/options.h"
#include "id/report.h"

namespace vestrel::id {

namespace {

// Callers chain calls with || and report |error| once, so it holds the reason of the call that
// failed last. It keeps a reference to the System, which must outlive it.
struct Git {
  System& system;
  std::string error;

  // Runs git with |args|; its standard output in |output|, trailing line
  // end dropped.
  bool operator()(const std::vector<std::string>& args, std::string& output, std::string_view input = {}) {
    // The arguments go as a list, one element each, after the program name.
    std::vector<std::string> argv = {"git"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string why;
    const std::optional<int> status = system.run(argv, input, output, why);
    if (!status) {
      error = "git: " + why;
      return false;
    }
    if (*status != 0) {
      // Skips leading -c pairs so that the message names the subcommand: for the commit-tree call
      // below, |name| goes 0, 2, 4 and args[4] is "commit-tree". The bound keeps args[name] in
      // range for a non-empty list.
      std::size_t name = 0;
      while (name + 2 < args.size() && args[name] == "-c") name += 2;
      error = "git " + args[name] + " failed (exit status " + std::to_string(*status) + ")";
      return false;
    }
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    return true;
  }
};

// The well-formed record lines of |text| (read from |source|), each with
// its line end. A torn line is named and left out; the whole lines after
// it are kept.
void record_lines(System& system, std::string_view text, const std::string& source,
                  std::vector<std::string>& out, std::size_t& malformed) {
  // With no line end left, |end| becomes the text's size and |start| passes it, which ends the
  // loop.
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool no_line_end = end == std::string_view::npos;
    if (no_line_end) end = text.size();
    std::string_view line = text.substr(start, end - start);
    const std::uint64_t offset = start;
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    // Without a GUID the set is built on 0 merely to exist: the tests of !guid come first, so
    // add_line is not reached.
    const std::optional<GuidKey> guid = line_guid(line);
    RecordSet check(guid.value_or(0));
    if (no_line_end ||
        ((!guid || !check.add_line(line)) && line.front() == '{' && !parse_json_record(line))) {
      system.print_error("vestrel-id: push: " + source + ": " + torn_line_text({offset, no_line_end}) + "\n");
      continue;
    }
    // A complete line that is refused but does not look like a cut-off object is counted, not
    // named; the caller reports the total.
    if (!guid || !check.add_line(line)) {
      ++malformed;
      continue;
    }
    // The line goes out without '\r' and with one '\n', so the same record compares equal whether
    // it came from a file or from the ref.
    out.push_back(std::string(line) + "\n");
  }
}

}  // namespace

// Runs in a fixed order: settle the options, read the local records, fetch what the ref holds,
// work out what is missing, then write blob, tree and commit and push. The remote changes in the
// last step alone, so a failure before it leaves the ref as it was.
int push(System& system, const std::vector<std::string>& args) {
  std::string error;
  std::optional<PushOptions> options = parse_push_options(args, error);
  if (!options) {
    system.print_error("vestrel-id: " + error + "\n" + kTryHelp);
    return kExitError;
  }
  if (options->help) {
    system.print(kUsage);
    return kExitFound;
  }
  const auto fail = [&](const std::string& why) {
    system.print_error("vestrel-id: push: " + why + "\n");
    return kExitError;
  };
  // --ledger wins, then VESTREL_LEDGER, then the default name; an empty variable counts as unset.
  if (options->ledger.empty()) options->ledger = system.environment("VESTREL_LEDGER").value_or("");
  if (options->ledger.empty()) options->ledger = "vestrel-ledger";
  if (options->builder.empty()) {
    options->builder = system.host_name();
    if (!valid_builder_name(options->builder))
      return fail("the host name \"" + options->builder + "\" cannot name a ref: give --builder");
  }
  const std::string ref = "refs/vestrel-ledger/" + options->builder;

  // This builder's records: ledger.jsonl, then records/ by name.
  const std::string& dir = options->ledger;
  if (!system.status(dir).directory) return fail(dir + ": no such ledger directory");
  std::vector<std::string> local;
  std::size_t malformed = 0;
  std::string text;
  // A missing ledger.jsonl or records directory is skipped; one that exists but cannot be read
  // stops the push.
  if (system.status(dir + "/ledger.jsonl").exists) {
    if (!system.read_file(dir + "/ledger.jsonl", text, error)) return fail(dir + "/ledger.jsonl: " + error);
    record_lines(system, text, dir + "/ledger.jsonl", local, malformed);
  }
  if (system.status(dir + "/records").directory) {
    std::vector<std::string> names;
    if (!system.list_directory(dir + "/records", names, error)) return fail(dir + "/records: " + error);
    // Sorted so that new records are appended in the same order whatever order the directory is
    // listed in.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      if (name.size() < 5 || name.compare(name.size() - 5, 5, ".json") != 0) continue;
      if (!system.read_file(dir + "/records/" + name, text, error))
        return fail(dir + "/records/" + name + ": " + error);
      // A file of one record may lack its line end.
      if (!text.empty() && text.back() != '\n') text += '\n';
      record_lines(system, text, dir + "/records/" + name, local, malformed);
    }
  }
  if (malformed > 0)
    system.print_error("vestrel-id: push: " + std::to_string(malformed) + " malformed line(s) in " + dir +
                       " left out\n");

  // What the ref holds already.
  Git git{system, {}};
  std::string listed;
  if (!git({"ls-remote", options->remote, ref}, listed)) return fail(git.error);
  std::string parent;
  for (std::size_t start = 0; start < listed.size();) {
    std::size_t end = listed.find('\n', start);
    if (end == std::string::npos) end = listed.size();
    const std::string line = listed.substr(start, end - start);
    start = end + 1;
    const std::size_t tab = line.find('\t');
    // ls-remote matches a pattern against the tail of ref names, so other refs may be listed; the
    // exact comparison picks ours. |parent| stays empty when the ref does not exist yet.
    if (tab != std::string::npos && line.substr(tab + 1) == ref) parent = line.substr(0, tab);
  }
  std::string published;
  if (!parent.empty()) {
    std::string ignored;
    if (!git({"fetch", "--quiet", "--no-tags", "--", options->remote, ref}, ignored) ||
        !git({"cat-file", "blob", parent + ":ledger.jsonl"}, published))
      return fail(git.error);
    // Git's operator() dropped the final line end. Without it the last record would count as torn,
    // and the first added record would join its line.
    if (!published.empty()) published += '\n';
  }
  // Whole lines, to tell what need not be pushed; |held| keeps one record per GUID, to spot
  // conflicts.
  std::set<std::string> have;
  std::map<GuidKey, std::string> held;  // a record the ref holds, by GUID
  {
    std::vector<std::string> lines;
    std::size_t ignored = 0;
    record_lines(system, published, ref, lines, ignored);
    have.insert(lines.begin(), lines.end());
    for (const std::string& line : lines) held.emplace(*line_guid(line.substr(0, line.size() - 1)), line);
  }
  std::string added;
  std::size_t count = 0;
  for (const std::string& line : local) {
    // Skips a line the ref has, and also a repeat within the local files.
    if (!have.insert(line).second) continue;
    // Pushed all the same: a lookup then shows both records as a conflict.
    const GuidKey guid = *line_guid(std::string_view(line).substr(0, line.size() - 1));
    if (const auto it = held.find(guid); it != held.end()) {
      RecordSet both(guid);
      (void)both.add_line(it->second);
      (void)both.add_line(line);
      if (both.conflict())
        system.print_error("vestrel-id: push: " + guid_text(guid) + ": differs from the record " + ref +
                           " holds: a conflict for every lookup\n");
    }
    // Added records join |held| too, so a later local record of the same GUID is compared with
    // this one; emplace keeps an entry already there.
    held.emplace(guid, line);
    added += line;
    ++count;
  }
  // Stops before any object is written, so a repeated push makes no empty commit.
  if (count == 0) {
    system.print("vestrel-id: " + options->remote + " " + ref + " has every record of " + dir + "\n");
    return kExitFound;
  }

  std::string blob, tree, commit, ignored;
  // The new blob starts with |published| itself, not the parsed lines, so lines that record_lines
  // left out stay in the ref.
  if (!git({"hash-object", "-w", "--stdin"}, blob, published + added) ||
      !git({"mktree"}, tree, "100644 blob " + blob + "\tledger.jsonl\n"))
    return fail(git.error);
  // The identity is given on the command line, so the commit does not depend on the user's git
  // configuration.
  std::vector<std::string> commit_args = {
      "-c", "user.name=vestrel-id", "-c", "user.email=vestrel-id@" + options->builder, "commit-tree", tree};
  // The parent makes the push a fast-forward. A first push has none and creates a root commit.
  if (!parent.empty()) commit_args.insert(commit_args.end(), {"-p", parent});
  commit_args.insert(commit_args.end(), {"-m", "vestrel-id push: " + std::to_string(count) + " record(s)"});
  if (!git(commit_args, commit)) return fail(git.error);
  // The refspec has no '+', so if another push moved the ref since ls-remote, git refuses this one
  // instead of dropping those records.
  if (!git({"push", "--quiet", "--", options->remote, commit + ":" + ref}, ignored)) return fail(git.error);
  system.print("vestrel-id: pushed " + std::to_string(count) + " record(s) to " + options->remote + " " +
               ref + "\n");
  return kExitFound;
}

}  // namespace vestrel::id
