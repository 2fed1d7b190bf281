// The ledger: one JSON line per stamp (formats/ledger_record.h), appended
// to <dir>/ledger.jsonl with one write. The part known before the link is
// kept beside the target's work files ("pending") until the output can be
// checked and hashed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "formats/ledger_record.h"

namespace vestrel::link {

// The record's fields known before the link (NUL-separated words), and back.
std::string render_pending(const LedgerRecord& record);
std::optional<LedgerRecord> parse_pending(std::string_view text);

// The GNU build-id note of an ELF file (either byte order, 32 or 64 bits),
// as lowercase hex; nothing when |bytes| is no ELF file or has none.
std::optional<std::string> gnu_build_id(std::string_view bytes);

}  // namespace vestrel::link
