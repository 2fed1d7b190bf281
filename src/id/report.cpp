#include "id/report.h"

#include <algorithm>

#include "id/terminal_text.h"
#include "id/time_iso.h"

namespace vestrel::id {

namespace {

int severity(Outcome outcome) {
  switch (outcome) {
    case Outcome::kFound:
      return 0;
    case Outcome::kNoRecord:
      return 1;
    case Outcome::kNothing:
      return 2;
    case Outcome::kAmbiguous:
      return 3;
    case Outcome::kConflict:
      return 4;
    case Outcome::kMismatch:
      return 5;
    case Outcome::kError:
      return 6;
  }
  return 6;
}

Outcome identity_outcome(const Identity& identity, bool ledger_asked) {
  for (const auto& mismatch : identity.mismatches)
    if (!mismatch.empty()) return Outcome::kMismatch;
  if (identity.records.size() > 1 || identity.mark_conflict) return Outcome::kConflict;
  if (identity.records.empty() && identity.ledger_failed) return Outcome::kError;
  if (identity.records.empty() && ledger_asked) return Outcome::kNoRecord;
  return Outcome::kFound;
}

// A value on a line of its own: an empty value shows as "-".
std::string shown(const std::string& value) {
  return value.empty() ? "-" : terminal_safe(value);
}

// "{" and the schema version, the start of every top-level object.
std::string json_start() {
  std::string out = "{\"schema\":";
  out += std::to_string(kJsonSchema);
  return out;
}

// Each record's fields, then where it was read and what contradicts it.
void append_records(std::string& out, const std::vector<JsonRecord>& records,
                    const std::vector<std::vector<std::string>>& sources,
                    const std::vector<std::vector<std::string>>* mismatches = nullptr) {
  const bool several = records.size() > 1;
  if (several) out += "  conflict: " + std::to_string(records.size()) + " different records\n";
  for (std::size_t i = 0; i < records.size(); ++i) {
    const char* indent = several ? "    " : "  ";
    if (several) out += "  record " + std::to_string(i + 1) + ":\n";
    for (const JsonField& field : records[i])
      out += indent + shown(field.key) + ": " + shown(field.value) + "\n";
    if (i < sources.size())
      for (const std::string& source : sources[i])
        out += indent + std::string("from ") + shown(source) + "\n";
    if (mismatches != nullptr && i < mismatches->size())
      for (const std::string& mismatch : (*mismatches)[i])
        out += indent + std::string("mismatch ") + shown(mismatch) + "\n";
  }
}

std::string strings_json(const std::vector<std::string>& strings) {
  std::string out = "[";
  for (const std::string& s : strings) {
    if (out.size() > 1) out += ',';
    out += json_string(s);
  }
  return out + "]";
}

std::string lists_json(const std::vector<std::vector<std::string>>& lists) {
  std::string out = "[";
  for (const auto& list : lists) {
    if (out.size() > 1) out += ',';
    out += strings_json(list);
  }
  return out + "]";
}

// The mark's text fields as they are, plus the time as a number and as ISO
// text, and dirty as true, false or null (unknown).
std::string mark_json(const Mark& mark) {
  const std::pair<const char*, const std::string*> fields[] = {
      {"guid", &mark.guid},     {"time", &mark.time},     {"time_int", &mark.time_int}, {"user", &mark.user},
      {"target", &mark.target}, {"config", &mark.config}, {"revision", &mark.revision},
  };
  std::string out = "{";
  for (const auto& [key, value] : fields) {
    if (out.size() > 1) out += ',';
    out += json_string(key) + ":" + json_string(*value);
  }
  const std::optional<std::int64_t> seconds = parse_time_int(mark.time_int);
  const std::optional<std::string> iso = seconds ? iso_utc(*seconds) : std::nullopt;
  out += ",\"dirty\":";
  out += mark.dirty == "1" ? "true" : mark.dirty == "0" ? "false" : "null";
  out += ",\"time_unix\":" + (seconds ? std::to_string(*seconds) : std::string("null"));
  out += ",\"time_iso\":" + (iso ? json_string(*iso) : std::string("null"));
  return out + "}";
}

// The time on the summary line: ISO 8601 UTC from time_int; the mark's own
// text where time_int is not usable.
std::string summary_time(const Mark& mark) {
  const std::optional<std::int64_t> seconds = parse_time_int(mark.time_int);
  const std::optional<std::string> iso = seconds ? iso_utc(*seconds) : std::nullopt;
  return iso ? *iso : summary_value(mark.time);
}

std::string records_json(const std::vector<JsonRecord>& records) {
  std::string out = "[";
  for (const JsonRecord& record : records) {
    if (out.size() > 1) out += ',';
    out += render_json_record(record);
  }
  return out + "]";
}

}  // namespace

Outcome outcome(const FileReport& report) {
  if (!report.error.empty()) return Outcome::kError;
  if (report.identities.empty()) return report.ledger_failed ? Outcome::kError : Outcome::kNothing;
  Outcome worst = Outcome::kFound;
  for (const Identity& identity : report.identities) {
    const Outcome o = identity_outcome(identity, report.ledger_asked);
    if (severity(o) > severity(worst)) worst = o;
  }
  return worst;
}

Outcome outcome(const BuildIdReport& report) {
  if (report.guids.empty()) return Outcome::kNothing;
  Outcome worst = Outcome::kFound;
  for (const GuidReport& guid : report.guids) {
    const Outcome o = outcome(guid);
    if (severity(o) > severity(worst)) worst = o;
  }
  return worst;
}

Outcome outcome(const GuidReport& report) {
  if (report.records.empty()) return report.ledger_failed ? Outcome::kError : Outcome::kNothing;
  return report.records.size() > 1 ? Outcome::kConflict : Outcome::kFound;
}

int exit_status(const std::vector<Outcome>& outcomes) {
  Outcome worst = Outcome::kFound;
  for (const Outcome o : outcomes)
    if (severity(o) > severity(worst)) worst = o;
  switch (worst) {
    case Outcome::kFound:
      return kExitFound;
    case Outcome::kNoRecord:
      return kExitNoRecord;
    case Outcome::kNothing:
      return kExitNothing;
    case Outcome::kAmbiguous:
      return kExitAmbiguous;
    case Outcome::kConflict:
      return kExitConflict;
    case Outcome::kMismatch:
      return kExitMismatch;
    case Outcome::kError:
      return kExitError;
  }
  return kExitError;
}

const char* outcome_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::kFound:
      return "found";
    case Outcome::kNoRecord:
      return "no-record";
    case Outcome::kNothing:
      return "nothing";
    case Outcome::kAmbiguous:
      return "ambiguous";
    case Outcome::kConflict:
      return "conflict";
    case Outcome::kMismatch:
      return "mismatch";
    case Outcome::kError:
      return "error";
  }
  return "error";
}

std::string render_text(const FileReport& report) {
  if (!report.error.empty()) return {};
  const std::string label = terminal_safe(report.file) + ": ";
  if (report.identities.empty()) {
    std::string out = label + (report.ledger_asked ? "no mark and no GUID the ledgers know\n" : "no mark\n");
    // What a core does tell: its modules' build-ids, for a ledger to look up.
    for (const CoreModule& module : report.modules)
      out += "  build-id " + module.build_id + " " + shown(module.path) + "\n";
    return out;
  }
  std::string out;
  for (const Identity& identity : report.identities) {
    const std::string where = identity.address
                                  ? " at " + address_text(*identity.address) + " (" + report.image + ")"
                                  : std::string();
    if (identity.mark) {
      const Mark& m = *identity.mark;
      out += label + "guid " + m.guid + where + " target " + summary_value(m.target) + " config " +
             summary_value(m.config) + " revision " + summary_value(m.revision);
      if (m.dirty == "1") out += " (dirty)";
      out += " built " + summary_time(m) + " by " + summary_value(m.user) + "\n";
    } else {
      out += label + "guid " + guid_text(identity.guid) + " (no mark: ";
      if (!identity.build_id.empty())
        out += "build-id " + identity.build_id + " of " + shown(identity.module) + ")\n";
      else if (identity.address)
        out += "the GUID's bytes" + where + ")\n";
      else
        out += "the GUID's bytes at offset " + std::to_string(identity.offset) + ")\n";
    }
    if (identity.mark_conflict) out += "  conflict: the file holds different marks of this GUID\n";
    if (identity.records.empty() && identity.ledger_failed)
      out += "  no record in the ledgers that could be read\n";
    else if (identity.records.empty() && report.ledger_asked)
      out += "  no record in the ledgers\n";
    append_records(out, identity.records, identity.sources, &identity.mismatches);
  }
  return out;
}

std::string render_text(const GuidReport& report) {
  const std::string label = "guid " + guid_text(report.guid);
  if (report.records.empty())
    return label + (report.ledger_failed ? ": no record in the ledgers that could be read\n"
                                         : ": no record in the ledgers\n");
  std::string out = label + "\n";
  append_records(out, report.records, report.sources);
  return out;
}

std::string render_text(const AmbiguousReport& report) {
  if (report.candidates.empty())
    return "guid prefix " + terminal_safe(report.prefix) + ": no GUID the ledgers know starts with it\n";
  std::string out = "guid prefix " + terminal_safe(report.prefix) + ": ambiguous, " +
                    std::to_string(report.candidates.size()) + " GUIDs start with it:\n";
  for (const GuidKey candidate : report.candidates) out += "  " + guid_text(candidate) + "\n";
  return out;
}

std::string render_guids(const FileReport& report) {
  std::string out;
  for (const Identity& identity : report.identities) out += guid_text(identity.guid) + "\n";
  return out;
}

std::string render_json(const FileReport& report) {
  std::string out = json_start() + ",\"file\":" + json_string(report.file) + ",\"status\":\"" +
                    outcome_name(outcome(report)) + "\"";
  if (!report.error.empty()) return out + ",\"error\":" + json_string(report.error) + "}\n";
  out += ",\"identities\":[";
  bool first = true;
  for (const Identity& identity : report.identities) {
    if (!first) out += ',';
    first = false;
    out += "{\"guid\":\"" + guid_text(identity.guid) + "\",\"status\":\"" +
           outcome_name(identity_outcome(identity, report.ledger_asked)) + "\",\"found_by\":\"" +
           (identity.mark                ? "mark"
            : !identity.build_id.empty() ? "build-id"
                                         : "bytes") +
           "\",\"offset\":" + std::to_string(identity.offset) +
           ",\"mark\":" + (identity.mark ? mark_json(*identity.mark) : "null") +
           ",\"records\":" + records_json(identity.records) + ",\"sources\":" + lists_json(identity.sources) +
           ",\"mismatches\":" + lists_json(identity.mismatches);
    if (identity.address)
      out += ",\"address\":" + std::to_string(*identity.address) + ",\"image\":" + json_string(report.image);
    if (!identity.build_id.empty())
      out +=
          ",\"build_id\":" + json_string(identity.build_id) + ",\"module\":" + json_string(identity.module);
    out += "}";
  }
  out += "]";
  if (report.core) {
    out += ",\"modules\":[";
    for (std::size_t i = 0; i < report.modules.size(); ++i)
      out += std::string(i ? "," : "") + "{\"path\":" + json_string(report.modules[i].path) +
             ",\"build_id\":" + json_string(report.modules[i].build_id) + "}";
    out += "]";
  }
  return out + "}\n";
}

std::string render_json(const GuidReport& report) {
  return json_start() + ",\"guid\":\"" + guid_text(report.guid) + "\",\"status\":\"" +
         outcome_name(outcome(report)) + "\",\"records\":" + records_json(report.records) +
         ",\"sources\":" + lists_json(report.sources) + "}\n";
}

std::string render_json(const AmbiguousReport& report) {
  std::string out = json_start() + ",\"prefix\":" + json_string(report.prefix) + ",\"status\":\"" +
                    (report.candidates.empty() ? "nothing" : "ambiguous") + "\",\"candidates\":[";
  for (std::size_t i = 0; i < report.candidates.size(); ++i)
    out += (i ? ",\"" : "\"") + guid_text(report.candidates[i]) + "\"";
  return out + "]}\n";
}

std::string render_ledger_error_json(const std::string& ledger, const std::string& error) {
  return json_start() + ",\"ledger\":" + json_string(ledger) +
         ",\"status\":\"error\",\"error\":" + json_string(error) + "}\n";
}

std::string render_text(const BuildIdReport& report) {
  if (report.guids.empty()) return "build-id " + report.build_id + ": no record in the ledgers\n";
  std::string out;
  for (const GuidReport& guid : report.guids) {
    out += "guid " + guid_text(guid.guid) + " (build-id " + report.build_id + ")\n";
    append_records(out, guid.records, guid.sources);
  }
  return out;
}

std::string render_json(const BuildIdReport& report) {
  std::string out = json_start() + ",\"build_id\":" + json_string(report.build_id) + ",\"status\":\"" +
                    outcome_name(outcome(report)) + "\",\"guids\":[";
  for (std::size_t i = 0; i < report.guids.size(); ++i) {
    std::string one = render_json(report.guids[i]);
    one.pop_back();  // its line end
    out += (i ? "," : "") + one;
  }
  return out + "]}\n";
}

std::string address_text(std::uint64_t address) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "0x";
  for (int shift = address > 0xffffffffu ? 60 : 28; shift >= 0; shift -= 4)
    out += kHex[(address >> shift) & 0xf];
  return out;
}

}  // namespace vestrel::id
