/*
 * Turns a command's choice of ledgers into a flat list of builds. Names are settled first, then
 * opened in order; the GUIDs of the opened ledgers are pooled and each is looked up in every
 * ledger. Names and ledgers are matched by index, so gather_builds needs the names open_ledgers
 * was given, opened into an empty vector.
 */
#include "id/ledger_builds.h"

#include <algorithm>

#include "id/file_walk.h"
#include "id/ledgers.h"
#include "id/options.h"

namespace vestrel::id {

std::vector<std::string> chosen_ledgers(System& system, const std::vector<std::string>& given,
                                        const std::string& directory) {
  if (!given.empty()) return given;
  if (const std::optional<std::string> env = system.environment("VESTREL_LEDGER")) {
    // The directory a build writes to may have a space in its name: the
    // value is one ledger when it names a directory as it stands.
    if (!env->empty() && system.status(*env).directory) return {*env};
    std::vector<std::string> names = split_ledger_list(*env);
    // A value that yields no names counts as unset: the search from the directory still runs.
    if (!names.empty()) return names;
  }
  if (std::optional<std::string> found = find_build_ledger(system, directory)) return {*found};
  return {};
}

bool open_ledgers(System& system, const std::vector<std::string>& names,
                  std::vector<std::unique_ptr<Ledger>>& out, std::string& error) {
  const std::string cache_dir = cache_directory(system);
  for (const std::string& name : names) {
    Result<std::unique_ptr<Ledger>> ledger = open_ledger(system, name, cache_dir);
    if (!ledger) {
      error = ledger.error().message();
      return false;
    }
    out.push_back(std::move(*ledger));
  }
  return true;
}

bool gather_builds(const std::vector<std::unique_ptr<Ledger>>& ledgers, const std::vector<std::string>& names,
                   std::vector<Build>& out, std::string& error) {
  std::vector<GuidKey> keys;
  for (std::size_t i = 0; i < ledgers.size(); ++i) {
    // Refused up front: an HTTP ledger's keys() succeeds with nothing and would pass for an empty
    // ledger.
    if (is_http_ledger(names[i])) {
      error = names[i] + ": cannot list its builds (give a directory or git: ledger)";
      return false;
    }
    if (Status status = ledgers[i]->keys(keys); !status) {
      error = status.error().message();
      return false;
    }
  }
  std::sort(keys.begin(), keys.end());
  // Only neighbours are dropped, hence the sort: 7, 3, 7 becomes 3, 7.
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  for (const GuidKey key : keys) {
    RecordSet set(key);
    for (const auto& ledger : ledgers) {
      // On failure, builds of earlier keys stay in |out|.
      if (Status status = ledger->lookup(key, set); !status) {
        error = status.error().message();
        return false;
      }
    }
    for (const JsonRecord& record : set.records()) out.push_back(make_build(key, record));
  }
  return true;
}

}  // namespace vestrel::id
