// vestrel-id list: the builds the ledgers hold, one a line, newest first.
#include "id/builds.h"
#include "id/commands.h"
#include "id/ledger_builds.h"
#include "id/options.h"
#include "id/report.h"

namespace vestrel::id {

int list(System& system, const Options& options) {
  const std::vector<std::string> names = chosen_ledgers(system, options.ledgers, ".");
  if (names.empty()) {
    system.print_error(
        "vestrel-id: list: no ledger: give --ledger, set VESTREL_LEDGER, or run it inside a build tree\n");
    return kExitError;
  }
  std::vector<std::unique_ptr<Ledger>> ledgers;
  std::vector<Build> builds;
  std::string error;
  // The || keeps gather_builds from running when a ledger did not open. Either failure ends the
  // command before anything goes to standard output, so a partial list is never shown as a whole
  // one.
  if (!open_ledgers(system, names, ledgers, error) || !gather_builds(ledgers, names, builds, error)) {
    system.print_error("vestrel-id: list: " + error + "\n");
    return kExitError;
  }
  sort_newest_first(builds);
  const BuildFilter filter{options.target, options.since};
  std::string out;
  // The exit status tells whether a build passed the filter, not whether the ledgers held one: ten
  // builds, none kept by --target, give kExitNothing.
  bool any = false;
  for (const Build& build : builds) {
    if (!keep(build, filter)) continue;
    any = true;
    out += options.json ? render_build_json(build) : render_build_line(build);
  }
  system.print(out);
  return any ? kExitFound : kExitNothing;
}

}  // namespace vestrel::id
