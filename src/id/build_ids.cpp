/*
 * Gathers pairs of build-id and GUID from ledger text into one multimap, then answers lookups from
 * that map alone. Git refs, ledger.jsonl and the files of records/ are each read as text and
 * passed to index_build_ids, which takes them a line at a time. load has to run before find; it
 * adds to what the map holds, and when it fails, the pairs read up to then stay in it.
 */
#include "id/build_ids.h"

#include <algorithm>

#include "formats/image.h"
#include "id/ledger_lines.h"
#include "id/ledgers.h"

namespace vestrel::id {

namespace {

bool git(System& system, const std::string& repository, std::vector<std::string> args, std::string& output,
         std::string& error) {
  args.insert(args.begin(), {"git", "-C", repository});
  const std::optional<int> status = system.run(args, {}, output, error);
  if (!status || *status != 0) {
    // The three words put in front make args[3] the git subcommand, such as for-each-ref. Without
    // an exit status git did not run to an end, and the reason left in error by run is kept
    // instead.
    error = "git:" + repository + ": git " + args[3] + " failed" +
            (status ? " (exit status " + std::to_string(*status) + ")" : ": " + error);
    return false;
  }
  return true;
}

}  // namespace

bool is_build_id_text(std::string_view text) {
  if (text.size() < 16 || text.size() > 64 || text.size() % 2 != 0) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return hex_digit_value(c) >= 0; });
}

// Looks for the key as plain text rather than parsing JSON, so a line counts only when it is
// written with no space around the colon. A line without the key, a usable id or a GUID is passed
// over without an error.
void index_build_ids(std::string_view text, std::multimap<std::string, GuidKey>& out) {
  static constexpr std::string_view kKey = "\"build_id\":\"";
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    const std::size_t at = line.find(kKey);
    if (at == std::string_view::npos) continue;
    const std::string_view rest = line.substr(at + kKey.size());
    const std::string_view id = rest.substr(0, rest.find('"'));
    // With no closing quote, find gives npos and id is the whole of rest; equal sizes therefore
    // mean a cut-off line.
    if (id.size() == rest.size() || !is_build_id_text(id)) continue;
    if (const std::optional<GuidKey> guid = line_guid(line)) out.emplace(std::string(id), *guid);
  }
}

bool BuildIdIndex::load(System& system, const std::vector<std::string>& names, std::string& error) {
  for (const std::string& name : names) {
    if (is_http_ledger(name)) continue;
    if (name.rfind("git:", 0) == 0) {
      const std::string repository = name.substr(4);
      std::string refs;
      if (!git(system, repository, {"for-each-ref", "--format=%(refname)", "refs/vestrel-ledger/"}, refs,
               error))
        return false;
      std::size_t start = 0;
      while (start < refs.size()) {
        std::size_t end = refs.find('\n', start);
        if (end == std::string::npos) end = refs.size();
        const std::string ref = refs.substr(start, end - start);
        start = end + 1;
        // Declared inside the loop, so an empty ref name leaves it empty and adds nothing.
        std::string text;
        if (!ref.empty() &&
            !git(system, repository, {"cat-file", "blob", ref + ":ledger.jsonl"}, text, error))
          return false;
        index_build_ids(text, ids_);
      }
      continue;
    }
    const std::string file = name + "/ledger.jsonl";
    // A ledger may have only one of ledger.jsonl and records/; a missing one is no error, but one
    // that is there and cannot be read ends the load.
    if (system.status(file).exists) {
      std::unique_ptr<FileBytes> bytes = system.open_bytes(file, error);
      if (!bytes) {
        error = file + ": " + error;
        return false;
      }
      index_build_ids(bytes->bytes(), ids_);
    }
    const std::string records = name + "/records";
    if (system.status(records).directory) {
      std::vector<std::string> entries;
      if (!system.list_directory(records, entries, error)) {
        error = records + ": " + error;
        return false;
      }
      for (const std::string& entry : entries) {
        // 21 is 16 characters of GUID and 5 of ".json"; other names are skipped unread.
        if (entry.size() != 21 || entry.compare(16, 5, ".json") != 0) continue;
        std::string text;
        if (!system.read_file(records + "/" + entry, text, error)) {
          error = records + "/" + entry + ": " + error;
          return false;
        }
        index_build_ids(text, ids_);
      }
    }
  }
  return true;
}

std::vector<GuidKey> BuildIdIndex::find(std::string_view build_id) const {
  std::string id(build_id);
  // Only A to F change, so "AB12" is looked up as "ab12"; the map compares keys exactly.
  std::transform(id.begin(), id.end(), id.begin(),
                 [](char c) { return c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c; });
  std::vector<GuidKey> out;
  const auto [first, last] = ids_.equal_range(id);
  // Several ledgers, or both places in one directory, can hold the same record, so repeats are
  // dropped here. The order in which they were loaded is kept.
  for (auto it = first; it != last; ++it)
    if (std::find(out.begin(), out.end(), it->second) == out.end()) out.push_back(it->second);
  return out;
}

}  // namespace vestrel::id
