// ELF notes, and what a core dump says about the files its process had
// mapped. Pure; the core is untrusted input: every offset and count is
// checked against the bytes before it is used.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vestrel {

// A file mapped into the process (the core's NT_FILE note).
struct MappedFile {
  std::uint64_t start = 0, end = 0;  // addresses
  std::uint64_t file_offset = 0;     // in bytes
  std::string path;
};

// A mapped ELF file whose first page the core holds, with its GNU build-id
// (lowercase hex) read from that page.
struct CoreModule {
  std::string path;
  std::uint64_t start = 0;
  std::string build_id;
};

// A range of the core file that holds memory of a mapped file.
struct CoreRange {
  std::uint64_t offset = 0, size = 0;
};

struct Core {
  std::vector<MappedFile> files;
  std::vector<CoreModule> modules;     // in the order of NT_FILE, one per path
  std::vector<CoreRange> file_backed;  // sorted, the core's bytes of mapped files
};

// Whether |bytes| start like an ELF core file (ET_CORE).
bool is_elf_core(std::string_view bytes);

// The mapped files of the core in |bytes| and the build-ids in their
// dumped first pages. Nothing, with the reason in |error|, when the ELF
// header or program headers are damaged; a damaged note or first page is
// passed over.
std::optional<Core> read_core(std::string_view bytes, std::string& error);

// The GNU build-id of the ELF file whose first bytes are |image| (its
// program headers and PT_NOTE segments must lie within them), as lowercase
// hex; nothing when there is none in reach.
std::optional<std::string> build_id_of_elf_image(std::string_view image);

}  // namespace vestrel
