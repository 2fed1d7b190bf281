/*
 * Turns a ledger name into an object that can be queried: the prefix of the name picks git or
 * HTTP, and any other name must be an existing directory. It also splits record text into lines
 * for a RecordSet, reporting torn lines without giving up the good ones. The cache directory is
 * worked out from the environment alone.
 */
#include "id/ledgers.h"

namespace vestrel::id {

void add_lines(System& system, RecordSet& set, std::string_view text, const std::string& source) {
  std::vector<LineEntry> entries;
  std::vector<TornLine> torn;
  // A file or answer of one record may lack its last line end.
  std::string whole;
  if (!text.empty() && text.back() != '\n') {
    whole.assign(text.data(), text.size());
    whole += '\n';
    // From here text views whole, which is declared outside the if so that it outlives the loops
    // below.
    text = whole;
  }
  index_lines(text, 0, entries, torn);
  // Entries hold offsets, so they are resolved against the same, possibly extended, text that was
  // indexed.
  for (const LineEntry& entry : entries) set.add_line(line_at(text, entry.offset), source);
  for (const TornLine& line : torn)
    system.print_error("vestrel-id: " + source + ": " + torn_line_text(line) + "\n");
}

bool is_http_ledger(std::string_view name) {
  return name.rfind("http://", 0) == 0 || name.rfind("https://", 0) == 0;
}

Result<std::unique_ptr<Ledger>> open_ledger(System& system, const std::string& name,
                                            const std::string& cache_dir) {
  // Prefixes are tested before the file system, so a directory named git:x has to be given as
  // ./git:x.
  if (name.rfind("git:", 0) == 0) return make_git_ledger(system, name.substr(4), cache_dir);
  if (is_http_ledger(name)) {
    if (!system.http_available()) return failure(name + ": this vestrel-id was built without HTTP support");
    return make_http_ledger(system, name, cache_dir);
  }
  const FileStatus status = system.status(name);
  if (!status.directory)
    return failure(name + ": " + (status.exists ? "not a directory" : "no such ledger directory"));
  return make_directory_ledger(system, name, cache_dir);
}

std::string cache_directory(System& system) {
  // A variable set to nothing counts as unset, which avoids a cache at /vestrel.
  if (const std::optional<std::string> xdg = system.environment("XDG_CACHE_HOME"); xdg && !xdg->empty())
    return *xdg + "/vestrel";
  if (const std::optional<std::string> home = system.environment("HOME"); home && !home->empty())
    return *home + "/.cache/vestrel";
  return {};
}

}  // namespace vestrel::id
