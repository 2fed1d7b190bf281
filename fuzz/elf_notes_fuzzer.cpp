// Fuzzes the reading of an ELF core's notes and of an ELF file's build-id.
// For any input it must not crash or read out of bounds, and what it gives
// must hold: each range of mapped-file bytes lies within the input, and
// every build-id is an even number of lowercase hex digits.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "formats/elf_notes.h"
#include "property.h"

namespace {

void check_hex(const std::string& id) {
  check(!id.empty() && id.size() % 2 == 0, "a build-id has whole bytes");
  for (const char c : id) check((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'), "lowercase hex");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The input as a core, and (type patched) as a program whose first page
  // is read for its build-id.
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (bytes.size() > 17) bytes[16] = 4, bytes[17] = 0;
  std::string error;
  if (const std::optional<vestrel::Core> core = vestrel::read_core(bytes, error)) {
    for (const vestrel::CoreRange& range : core->file_backed)
      check(range.offset <= bytes.size() && range.size <= bytes.size() - range.offset, "ranges in the input");
    for (const vestrel::CoreModule& module : core->modules) check_hex(module.build_id);
  } else {
    check(!error.empty(), "a refusal gives its reason");
  }
  if (const std::optional<std::string> id =
          vestrel::build_id_of_elf_image(std::string_view(reinterpret_cast<const char*>(data), size)))
    check_hex(*id);
  return 0;
}
