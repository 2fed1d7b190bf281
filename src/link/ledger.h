// The ledger: one JSON line per stamp, appended to <dir>/ledger.jsonl with
// one write. The part known before the link is kept beside the target's
// work files ("pending") until the output can be checked and hashed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vestrel::link {

struct LedgerRecord {
  std::string guid, time, time_int, user, host, header, target, config;
  std::string build_system, generator, revision, dirty;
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

// The record's fields known before the link (NUL-separated words), and back.
std::string render_pending(const LedgerRecord& record);
std::optional<LedgerRecord> parse_pending(std::string_view text);

// The GNU build-id note of an ELF file (either byte order, 32 or 64 bits),
// as lowercase hex; nothing when |bytes| is no ELF file or has none.
std::optional<std::string> gnu_build_id(std::string_view bytes);

// |bytes| as a JSON string, quotes included.
std::string json_string(std::string_view bytes);

}  // namespace vestrel::link
