// The ledger's record of one stamp: one JSON object per line of
// ledger.jsonl (or alone in records/<guid>.json), keys in a fixed order,
// each line short enough to be appended with one write that readers see
// whole. vestrel-link writes it; vestrel-id reads it as a JsonRecord.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vestrel {

struct LedgerRecord {
  std::string guid, time, time_int, user, host, header, target, config;
  std::string build_system, generator, revision, dirty;
  // Where the revision and dirty flag came from: "git" (the repository that
  // tracks the sources), "VESTREL_REVISION" (the environment), "untracked"
  // (a repository encloses the sources but tracks none of them: both
  // empty); empty, and left out, when there is no repository at all.
  std::string revision_from;
  std::optional<int> untracked;
  std::string compiler, compiler_version, flags_sha256;
  std::optional<std::string> source_date_epoch;
  std::string output;
  std::uint64_t size = 0;
  std::string sha256;
  std::optional<std::string> build_id;
};

// A line longer than this is not one write that readers see whole.
constexpr std::size_t kLedgerLineLimit = 4096;

// The record as one JSON line ending in '\n', under kLedgerLineLimit bytes:
// the longest values are cut short (ending in "...") when it would not be.
std::string render_ledger_line(const LedgerRecord& record);

}  // namespace vestrel
