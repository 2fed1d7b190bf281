/*
 * Lays a LedgerRecord out as a list of JSON fields and renders that list as one line. The list is
 * a copy, so values can be shortened and the line rendered again without touching the caller's
 * record.
 */
#include "formats/ledger_record.h"

#include <algorithm>
#include <string_view>

#include "formats/json.h"

namespace vestrel {

namespace {

constexpr std::string_view kCut = "...";

}  // namespace

std::string render_ledger_line(const LedgerRecord& record) {
  // The fields in the ledger's order; absent ones are left out.
  JsonRecord fields;
  auto text = [&](const char* key, const std::string& value) { fields.push_back({key, value, true}); };
  auto number = [&](const char* key, std::uint64_t value) {
    fields.push_back({key, std::to_string(value), false});
  };
  number("v", 1);
  text("guid", record.guid);
  text("time", record.time);
  text("time_int", record.time_int);
  text("user", record.user);
  text("host", record.host);
  text("header", record.header);
  text("target", record.target);
  text("config", record.config);
  text("build_system", record.build_system);
  text("generator", record.generator);
  text("revision", record.revision);
  text("dirty", record.dirty);
  if (!record.revision_from.empty()) text("revision_from", record.revision_from);
  // Tests presence, not value: a count of 0 is still written.
  if (record.untracked) fields.push_back({"untracked", std::to_string(*record.untracked), false});
  text("compiler", record.compiler);
  text("compiler_version", record.compiler_version);
  text("flags_sha256", record.flags_sha256);
  if (record.source_date_epoch) text("source_date_epoch", *record.source_date_epoch);
  text("output", record.output);
  number("size", record.size);
  text("sha256", record.sha256);
  if (record.build_id) text("build_id", *record.build_id);

  std::string line = render_json_record(fields) + "\n";
  // Only long paths or names make a line this long: the longest string is
  // halved until the line fits, and says it was cut.
  while (line.size() >= kLedgerLineLimit) {
    // Numbers count as length 0, so a string is picked while any has bytes left; of equal lengths
    // the first goes.
    const auto longest = std::max_element(fields.begin(), fields.end(), [](const auto& a, const auto& b) {
      return (a.is_string ? a.value.size() : 0) < (b.is_string ? b.value.size() : 0);
    });
    std::string& value = longest->value;
    // A value of 5000 bytes becomes 2500 and the dots, 2503 in all. The line is rendered anew each
    // time because escapes make its length differ from the sum of the values: one control byte may
    // take six.
    value = value.substr(0, value.size() / 2) + std::string(kCut);
    line = render_json_record(fields) + "\n";
  }
  return line;
}

}  // namespace vestrel
