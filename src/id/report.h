// What vestrel-id prints for a file or a GUID, and the exit status. Pure.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "formats/elf_notes.h"
#include "formats/guid_text.h"
#include "formats/json.h"
#include "formats/mark.h"

namespace vestrel::id {

// Exit statuses, documented in vestrel-id(1).
enum ExitStatus {
  kExitFound = 0,      // a mark and its record (or a mark, no ledger asked)
  kExitNothing = 1,    // no mark and no GUID a ledger knows
  kExitError = 2,      // usage, or a file or ledger that could not be read
  kExitNoRecord = 3,   // a mark no ledger asked has a record of
  kExitConflict = 4,   // different records for one GUID, or different marks
  kExitMismatch = 5,   // a record the mark or the file contradicts
  kExitAmbiguous = 6,  // a GUID prefix that several known GUIDs start with
};

enum class Outcome { kFound, kNoRecord, kNothing, kAmbiguous, kConflict, kMismatch, kError };

// The version of the --json output (doc/vestrel-id.schema.json); every
// top-level object carries it as "schema".
inline constexpr int kJsonSchema = 1;

struct Identity {
  GuidKey guid = 0;
  std::optional<Mark> mark;  // none when found by the GUID's raw bytes
  std::uint64_t offset = 0;  // of the mark or the raw bytes
  std::vector<JsonRecord> records;
  std::vector<std::vector<std::string>> sources;  // where each record was read
  // What the mark or the file contradicts in each record.
  std::vector<std::vector<std::string>> mismatches;
  bool ledger_failed = false;  // a ledger that could not be read was passed over
  bool mark_conflict = false;  // the file holds another mark of this GUID
  // In a firmware image: the address the mark or the bytes lie at (the
  // offset is then the one in the image's bytes from its lowest address).
  std::optional<std::uint64_t> address;
  // Found through a core's module: its GNU build-id and path.
  std::string build_id, module;
};

struct FileReport {
  std::string file;
  bool ledger_asked = false;
  bool ledger_failed = false;  // a ledger could not list its GUIDs
  std::vector<Identity> identities;
  std::string error;  // set when the file could not be read
  std::string image;  // the format's name when the file is a firmware image
  bool core = false;
  std::vector<CoreModule> modules;  // a core's mapped ELF files with a build-id
};

struct GuidReport {
  GuidKey guid = 0;
  std::vector<JsonRecord> records;
  std::vector<std::vector<std::string>> sources;
  bool ledger_failed = false;
};

// A GUID prefix several known GUIDs start with.
struct AmbiguousReport {
  std::string prefix;
  std::vector<GuidKey> candidates;
};

// The records of a GNU build-id given on the command line: one report per
// GUID whose record names it.
struct BuildIdReport {
  std::string build_id;
  std::vector<GuidReport> guids;
};

Outcome outcome(const FileReport& report);
Outcome outcome(const GuidReport& report);
Outcome outcome(const BuildIdReport& report);
// The status of a run: its worst outcome (an error, then a mismatch, then a
// conflict, then an ambiguous prefix, then nothing found, then a mark
// without its record). A ledger that could not be read makes an error of a
// lookup no other ledger answered.
int exit_status(const std::vector<Outcome>& outcomes);
const char* outcome_name(Outcome outcome);

// Plain text: a line per identity, then the record's fields indented.
// Every value from a mark or a record is terminal_safe(); on the summary
// line a value with a space is quoted, and the time is ISO 8601 UTC made
// from the mark's time_int.
std::string render_text(const FileReport& report);
std::string render_text(const GuidReport& report);
// The same, handed to |print| in pieces as it is rendered (a conflict of
// many records or a file of many marks is never held whole); the pieces
// together are the text above.
using Print = std::function<void(const std::string&)>;
void render_text(const FileReport& report, const Print& print);
void render_text(const GuidReport& report, const Print& print);
void render_json(const GuidReport& report, const Print& print);
std::string render_text(const AmbiguousReport& report);
// --guid: each identity's GUID, a line each.
std::string render_guids(const FileReport& report);
// One JSON object on one line, values exact.
std::string render_json(const FileReport& report);
std::string render_json(const GuidReport& report);
std::string render_json(const AmbiguousReport& report);
// A ledger that could not be opened, for --json.
std::string render_ledger_error_json(const std::string& ledger, const std::string& error);
std::string render_text(const BuildIdReport& report);
std::string render_json(const BuildIdReport& report);

// "0x08000100": eight hex digits, sixteen above 4 GiB.
std::string address_text(std::uint64_t address);

}  // namespace vestrel::id
