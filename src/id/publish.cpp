// vestrel-id publish: a ledger laid out for a static HTTP server or an
// object store, as the HTTP ledger reads it: <dir>/<guid> holding that
// GUID's record lines, and <dir>/index.html to browse them.
#include <map>

#include "id/builds.h"
#include "id/commands.h"
#include "id/ledger_builds.h"
#include "id/ledgers.h"
#include "id/options.h"
#include "id/publish_page.h"
#include "id/report.h"

namespace vestrel::id {

int publish(System& system, const Options& options) {
  const std::string& name = options.operands[0];
  std::string dir = options.operands[1];
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  const auto fail = [&](const std::string& why) {
    system.print_error("vestrel-id: publish: " + why + "\n");
    return kExitError;
  };
  if (is_http_ledger(name)) return fail(name + ": cannot list its builds (give a directory or git: ledger)");
  std::vector<std::unique_ptr<Ledger>> ledgers;
  std::vector<Build> builds;
  std::string error;
  if (!open_ledgers(system, {name}, ledgers, error) || !gather_builds(ledgers, {name}, builds, error))
    return fail(error);
  sort_newest_first(builds);
  std::map<GuidKey, std::string> files;  // two records of one GUID share its file: a conflict, as here
  for (const Build& build : builds) files[build.guid] += render_json_record(build.record) + "\n";
  if (!system.make_directories(dir, error)) return fail(dir + ": " + error);
  for (const auto& [guid, text] : files) {
    const std::string path = dir + "/" + guid_text(guid);
    if (!system.replace_file(path, text, error)) return fail(path + ": " + error);
  }
  const std::string index = dir + "/index.html";
  if (!system.replace_file(index, render_index_html(builds), error)) return fail(index + ": " + error);
  system.print("vestrel-id: published " + std::to_string(builds.size()) + " build(s) of " + name + " to " +
               dir + "\n");
  return kExitFound;
}

}  // namespace vestrel::id
