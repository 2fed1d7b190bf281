/*
 * Turns lookup results into text, JSON and an exit status. The outcome functions reduce each
 * report to one Outcome, the gravest by severity(), which the JSON status and exit_status() both
 * build on. Several renderers write into an Out, so one body serves both the form that returns a
 * string and the form that hands pieces to a Print. With a Print, finish() must be called at the
 * end, or the last piece is lost.
 */
#include "id/report.h"

#include <algorithm>

#include "id/terminal_text.h"
#include "id/time_iso.h"

namespace vestrel::id {

namespace {

// The rank used to pick the worst outcome; it is not the exit status. An outcome added to the enum
// needs a place here, or it ranks with errors.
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

// The order of the tests decides: a contradiction outranks a conflict, and a failed ledger matters
// only when no record was found elsewhere. With no record and no ledger asked, the identity itself
// is enough for kFound.
Outcome identity_outcome(const Identity& identity, bool ledger_asked) {
  // One list per record; an empty list means that record agrees with the file.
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

// A value on a line of its own, added to |out|: an empty value shows as "-".
void append_shown(std::string& out, const std::string& value) {
  if (value.empty())
    out += '-';
  else
    append_terminal_safe(out, value);
}

// A report as it is rendered: handed to |print| a piece at a time when
// there is one, so that a conflict of many records is never held whole;
// else gathered whole.
class Out {
 public:
  // A piece is handed over after it reaches kPiece, so a quarter more is reserved for the
  // overshoot: 1048576 + 262144 = 1310720 bytes.
  explicit Out(const Print* print) : print_(print) {
    if (print_ != nullptr) text.reserve(kPiece + kPiece / 4);
  }
  std::string text;
  bool whole() const { return print_ == nullptr; }
  // The end of a piece: handed over once there is enough of it.
  void piece_done() {
    // Called between records or lists, so a piece is not split inside one and may exceed kPiece by
    // the size of the last. The receiver must join the pieces, since a single one need not be
    // complete JSON.
    if (print_ != nullptr && text.size() >= kPiece) {
      (*print_)(text);
      text.clear();
    }
  }
  // Without a Print it moves the text out, so the Out is finished with after this. With one it
  // prints the remainder, if any, and returns an empty string.
  std::string finish() {
    if (print_ == nullptr) return std::move(text);
    if (!text.empty()) (*print_)(text);
    text.clear();
    return {};
  }

 private:
  static constexpr std::size_t kPiece = 1 << 20;
  // Borrowed: the Print must outlive the Out.
  const Print* print_;
};

// Each record's fields, then where it was read and what contradicts it.
void append_records(Out& out, const std::vector<JsonRecord>& records,
                    const std::vector<std::vector<std::string>>& sources,
                    const std::vector<std::vector<std::string>>* mismatches = nullptr) {
  // Stays valid across piece_done(), which empties the string but does not replace it.
  std::string& text = out.text;
  if (out.whole()) {
    // A guess to limit regrowth: 8 bytes cover a field's indent, ": " and line end, at most 4 + 2
    // + 1. Escapes may lengthen the text, and the string then grows as usual.
    std::size_t estimate = 0;
    for (const JsonRecord& record : records)
      for (const JsonField& field : record) estimate += field.key.size() + field.value.size() + 8;
    text.reserve(text.size() + estimate + 64 * records.size());
  }
  // A single record is shown without a heading, indented by two; several are numbered from 1 and
  // indented by four.
  const bool several = records.size() > 1;
  if (several) text += "  conflict: " + std::to_string(records.size()) + " different records\n";
  const std::string_view indent = several ? "    " : "  ";
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (several) {
      text += "  record ";
      text += std::to_string(i + 1);
      text += ":\n";
    }
    for (const JsonField& field : records[i]) {
      text += indent;
      append_shown(text, field.key);
      text += ": ";
      append_shown(text, field.value);
      text += '\n';
    }
    const auto lines = [&](std::string_view word, const std::vector<std::string>& values) {
      for (const std::string& value : values) {
        text += indent;
        text += word;
        append_shown(text, value);
        text += '\n';
      }
    };
    // |sources| and |mismatches| run parallel to |records|, but a shorter list is accepted and its
    // missing entries show nothing.
    if (i < sources.size()) lines("from ", sources[i]);
    if (mismatches != nullptr && i < mismatches->size()) lines("mismatch ", (*mismatches)[i]);
    out.piece_done();
  }
}

void append_strings_json(std::string& out, const std::vector<std::string>& strings) {
  out += '[';
  for (std::size_t i = 0; i < strings.size(); ++i) {
    if (i > 0) out += ',';
    append_json_string(out, strings[i]);
  }
  out += ']';
}

// The lists keep their order, so the list at index i belongs to the record at index i of the
// "records" array.
void append_lists_json(Out& out, const std::vector<std::vector<std::string>>& lists) {
  out.text += '[';
  for (std::size_t i = 0; i < lists.size(); ++i) {
    if (i > 0) out.text += ',';
    append_strings_json(out.text, lists[i]);
    out.piece_done();
  }
  out.text += ']';
}

std::string lists_json(const std::vector<std::vector<std::string>>& lists) {
  Out out(nullptr);
  append_lists_json(out, lists);
  return out.finish();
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
    // More than the opening brace means a field came before, so a comma is due.
    if (out.size() > 1) out += ',';
    out += json_string(key) + ":" + json_string(*value);
  }
  // A time_int that cannot be parsed gives null for both time_unix and time_iso; one that parses
  // but that iso_utc cannot express gives null for time_iso alone.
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

void append_records_json(Out& out, const std::vector<JsonRecord>& records) {
  // Reserving is for the gathered form; when printing, the constructor has already reserved the
  // buffer.
  if (out.whole()) {
    std::size_t estimate = 2;
    for (const JsonRecord& record : records)
      for (const JsonField& field : record) estimate += field.key.size() + field.value.size() + 8;
    out.text.reserve(out.text.size() + estimate);
  }
  out.text += '[';
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i > 0) out.text += ',';
    append_json_record(out.text, records[i]);
    out.piece_done();
  }
  out.text += ']';
}

std::string records_json(const std::vector<JsonRecord>& records) {
  Out out(nullptr);
  append_records_json(out, records);
  return out.finish();
}

}  // namespace

Outcome outcome(const FileReport& report) {
  if (!report.error.empty()) return Outcome::kError;
  // With a ledger that could not be read, finding nothing proves nothing, so that is an error and
  // not kNothing.
  if (report.identities.empty()) return report.ledger_failed ? Outcome::kError : Outcome::kNothing;
  // Starts at the lowest rank, so any graver identity replaces it; the same pattern serves
  // build-ids and exit_status().
  Outcome worst = Outcome::kFound;
  for (const Identity& identity : report.identities) {
    const Outcome o = identity_outcome(identity, report.ledger_asked);
    if (severity(o) > severity(worst)) worst = o;
  }
  return worst;
}

Outcome outcome(const BuildIdReport& report) {
  // Unlike the other reports, this one does not consult a failure flag of its own when it is
  // empty.
  if (report.guids.empty()) return Outcome::kNothing;
  Outcome worst = Outcome::kFound;
  for (const GuidReport& guid : report.guids) {
    const Outcome o = outcome(guid);
    if (severity(o) > severity(worst)) worst = o;
  }
  return worst;
}

Outcome outcome(const GuidReport& report) {
  // A failed ledger counts only when there are no records; once one is found, the number of
  // records decides.
  if (report.records.empty()) return report.ledger_failed ? Outcome::kError : Outcome::kNothing;
  return report.records.size() > 1 ? Outcome::kConflict : Outcome::kFound;
}

// One status for a whole run: kNoRecord (1) and kConflict (4) together give kExitConflict. An
// empty list gives kExitFound.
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

// These words are the "status" values of the JSON output, so changing one changes what its readers
// see. They are written between quotes unescaped and must need no escaping.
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

void render_file_text(Out& out, const FileReport& report) {
  // The text form leaves the error out entirely; render_json includes it.
  if (!report.error.empty()) return;
  const std::string label = terminal_safe(report.file) + ": ";
  if (report.identities.empty()) {
    out.text += label + (report.ledger_asked ? "no mark and no GUID the ledgers know\n" : "no mark\n");
    // What a core does tell: its modules' build-ids, for a ledger to look up.
    for (const CoreModule& module : report.modules)
      out.text += "  build-id " + module.build_id + " " + shown(module.path) + "\n";
    return;
  }
  std::string& text = out.text;
  for (const Identity& identity : report.identities) {
    // Empty unless the identity has an address, so it can be placed in the line unconditionally.
    const std::string where = identity.address
                                  ? " at " + address_text(*identity.address) + " (" + report.image + ")"
                                  : std::string();
    if (identity.mark) {
      const Mark& m = *identity.mark;
      // "(dirty)" appears for "1" alone, so "0" and an unknown state look the same here; mark_json
      // tells them apart.
      for (const std::string& piece :
           {label, std::string("guid "), m.guid, where, std::string(" target "), summary_value(m.target),
            std::string(" config "), summary_value(m.config), std::string(" revision "),
            summary_value(m.revision), std::string(m.dirty == "1" ? " (dirty)" : ""), std::string(" built "),
            summary_time(m), std::string(" by "), summary_value(m.user), std::string("\n")})
        text += piece;
    } else {
      // Says how the GUID was found without a mark: by a module's build-id if there is one, else
      // by its bytes at an address, else at a file offset.
      text += label + "guid " + guid_text(identity.guid) + " (no mark: ";
      if (!identity.build_id.empty())
        text += "build-id " + identity.build_id + " of " + shown(identity.module) + ")\n";
      else if (identity.address)
        text += "the GUID's bytes" + where + ")\n";
      else
        text += "the GUID's bytes at offset " + std::to_string(identity.offset) + ")\n";
    }
    if (identity.mark_conflict) text += "  conflict: the file holds different marks of this GUID\n";
    // The failed ledger is tested first, so that the plain "no record" line is not shown when a
    // ledger could not be read.
    if (identity.records.empty() && identity.ledger_failed)
      text += "  no record in the ledgers that could be read\n";
    else if (identity.records.empty() && report.ledger_asked)
      text += "  no record in the ledgers\n";
    append_records(out, identity.records, identity.sources, &identity.mismatches);
    // append_records ends a piece per record, so identities without records need this one to keep
    // the buffer small.
    out.piece_done();
  }
}

std::string render_text(const FileReport& report) {
  Out out(nullptr);
  render_file_text(out, report);
  return out.finish();
}

void render_text(const FileReport& report, const Print& print) {
  Out out(&print);
  render_file_text(out, report);
  out.finish();
}

// Passes no mismatches to append_records: a lookup by GUID has no file to hold the records
// against.
void render_guid_text(Out& out, const GuidReport& report) {
  const std::string label = "guid " + guid_text(report.guid);
  if (report.records.empty()) {
    out.text += label + (report.ledger_failed ? ": no record in the ledgers that could be read\n"
                                              : ": no record in the ledgers\n");
    return;
  }
  out.text += label + "\n";
  append_records(out, report.records, report.sources);
}

std::string render_text(const GuidReport& report) {
  Out out(nullptr);
  render_guid_text(out, report);
  return out.finish();
}

void render_text(const GuidReport& report, const Print& print) {
  Out out(&print);
  render_guid_text(out, report);
  out.finish();
}

std::string render_text(const AmbiguousReport& report) {
  // No candidates is a valid report too, shown as a prefix nothing starts with; the JSON form
  // gives it the status "nothing".
  if (report.candidates.empty())
    return "guid prefix " + terminal_safe(report.prefix) + ": no GUID the ledgers know starts with it\n";
  std::string out = "guid prefix " + terminal_safe(report.prefix) + ": ambiguous, " +
                    std::to_string(report.candidates.size()) + " GUIDs start with it:\n";
  for (const GuidKey candidate : report.candidates) out += "  " + guid_text(candidate) + "\n";
  return out;
}

std::string render_guids(const FileReport& report) {
  std::string out;
  // One line per identity in report order; a GUID held by two identities is printed twice.
  for (const Identity& identity : report.identities) out += guid_text(identity.guid) + "\n";
  return out;
}

std::string render_json(const FileReport& report) {
  std::string out = json_start() + ",\"file\":" + json_string(report.file) + ",\"status\":\"" +
                    outcome_name(outcome(report)) + "\"";
  // An error ends the object here, without "identities" or "modules".
  if (!report.error.empty()) return out + ",\"error\":" + json_string(report.error) + "}\n";
  out += ",\"identities\":[";
  bool first = true;
  for (const Identity& identity : report.identities) {
    if (!first) out += ',';
    first = false;
    // Each identity has its own status, while the file's is the worst of them. A mark takes
    // precedence in found_by even when a build-id is known.
    out += "{\"guid\":\"" + guid_text(identity.guid) + "\",\"status\":\"" +
           outcome_name(identity_outcome(identity, report.ledger_asked)) + "\",\"found_by\":\"" +
           (identity.mark                ? "mark"
            : !identity.build_id.empty() ? "build-id"
                                         : "bytes") +
           "\",\"offset\":" + std::to_string(identity.offset) +
           ",\"mark\":" + (identity.mark ? mark_json(*identity.mark) : "null") +
           ",\"records\":" + records_json(identity.records) + ",\"sources\":" + lists_json(identity.sources) +
           ",\"mismatches\":" + lists_json(identity.mismatches);
    // "address" and "image" come together, as do "build_id" and "module"; they are left out, not
    // null, when they do not apply.
    if (identity.address)
      out += ",\"address\":" + std::to_string(*identity.address) + ",\"image\":" + json_string(report.image);
    if (!identity.build_id.empty())
      out +=
          ",\"build_id\":" + json_string(identity.build_id) + ",\"module\":" + json_string(identity.module);
    out += "}";
  }
  out += "]";
  // For a core "modules" is written even when empty, so its absence means the file is not one.
  if (report.core) {
    out += ",\"modules\":[";
    for (std::size_t i = 0; i < report.modules.size(); ++i)
      out += std::string(i ? "," : "") + "{\"path\":" + json_string(report.modules[i].path) +
             ",\"build_id\":" + json_string(report.modules[i].build_id) + "}";
    out += "]";
  }
  return out + "}\n";
}

// Shared by both forms of render_json for a GUID. The object takes one line, and the build-id
// report relies on its final line end.
void render_guid_json(Out& out, const GuidReport& report) {
  out.text += json_start() + ",\"guid\":\"" + guid_text(report.guid) + "\",\"status\":\"" +
              outcome_name(outcome(report)) + "\",\"records\":";
  append_records_json(out, report.records);
  out.text += ",\"sources\":";
  append_lists_json(out, report.sources);
  out.text += "}\n";
}

std::string render_json(const GuidReport& report) {
  Out out(nullptr);
  render_guid_json(out, report);
  return out.finish();
}

void render_json(const GuidReport& report, const Print& print) {
  Out out(&print);
  render_guid_json(out, report);
  out.finish();
}

std::string render_json(const AmbiguousReport& report) {
  std::string out = json_start() + ",\"prefix\":" + json_string(report.prefix) + ",\"status\":\"" +
                    (report.candidates.empty() ? "nothing" : "ambiguous") + "\",\"candidates\":[";
  // From the second candidate on, the comma is added together with the opening quote.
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
  Out out(nullptr);
  // Each GUID gets its own heading, and append_records numbers its records afresh, so a conflict
  // is counted within one GUID.
  for (const GuidReport& guid : report.guids) {
    out.text += "guid " + guid_text(guid.guid) + " (build-id " + report.build_id + ")\n";
    append_records(out, guid.records, guid.sources);
  }
  return out.finish();
}

std::string render_json(const BuildIdReport& report) {
  std::string out = json_start() + ",\"build_id\":" + json_string(report.build_id) + ",\"status\":\"" +
                    outcome_name(outcome(report)) + "\",\"guids\":[";
  for (std::size_t i = 0; i < report.guids.size(); ++i) {
    // Reuses the whole GUID object, so each element of "guids" carries its own "schema" and
    // "status".
    std::string one = render_json(report.guids[i]);
    one.pop_back();  // its line end
    out += (i ? "," : "") + one;
  }
  return out + "]}\n";
}

// Fixed widths: 8 digits up to 0xffffffff, else 16. 0x1000 starts at shift 28 and gives
// 0x00001000; 0x100000000 starts at shift 60 and gives 0x0000000100000000.
std::string address_text(std::uint64_t address) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "0x";
  for (int shift = address > 0xffffffffu ? 60 : 28; shift >= 0; shift -= 4)
    out += kHex[(address >> shift) & 0xf];
  return out;
}

}  // namespace vestrel::id
