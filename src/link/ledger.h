// The ledger: one JSON line per stamp (formats/ledger_record.h), appended
// to <dir>/ledger.jsonl with one write. The part known before the link is
// kept beside the target's work files ("pending") until the output can be
// checked and hashed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "formats/ledger_record.h"

namespace vestrel::link {

// The record's fields known before the link (NUL-separated words), and back.
std::string render_pending(const LedgerRecord& record);
std::optional<LedgerRecord> parse_pending(std::string_view text);

// Reads up to |size| bytes at |offset| of a file into |out|, fewer only at
// its end; false when the file cannot be read.
using ReadAt = std::function<bool(std::uint64_t offset, std::size_t size, std::string& out)>;

// The GNU build-id note of an ELF file (either byte order, 32 or 64 bits),
// as lowercase hex; nothing when the file is no ELF file or has none. The
// file of |size| bytes is read through |read|, only its headers and notes;
// |failed| says a read failed (and nothing is returned).
std::optional<std::string> gnu_build_id(std::uint64_t size, const ReadAt& read, bool& failed);
// The same, of bytes in memory.
std::optional<std::string> gnu_build_id(std::string_view bytes);

}  // namespace vestrel::link
