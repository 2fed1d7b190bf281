/*
 * Walks an ELF file from its header to its program headers, and from each PT_NOTE segment to the
 * notes in it. A core gives up its NT_FILE note first; the mappings listed there are then matched
 * by address with the PT_LOAD segments to find their bytes in the core. Where a mapping starts at
 * file offset 0, those bytes are parsed as an ELF image of their own to get its build-id. Integer
 * reads go through Elf::get, which yields nothing past the end, so code that dereferences its
 * result relies on a range check made earlier.
 */
#include "formats/elf_notes.h"

#include <algorithm>

namespace vestrel {

namespace {

constexpr std::uint32_t kPtLoad = 1, kPtNote = 4;
constexpr std::uint32_t kNtGnuBuildId = 3;
constexpr std::uint32_t kNtFile = 0x46494c45;
constexpr std::uint16_t kEtCore = 4;
// More than any process maps; bounds the work a forged count can ask for.
constexpr std::uint64_t kMostProgramHeaders = 1u << 20;

// Reads the integers of an ELF file in its class and byte order.
struct Elf {
  // Offsets count from the start of this view, which is a whole file or, in mapped_files, just one
  // note's descriptor.
  std::string_view bytes;
  bool is64 = false;
  bool big_endian = false;

  // Subtracts only after comparing, so a huge |at| cannot wrap around. Bytes are taken most
  // significant first: little-endian 34 12 is read as 0x12, then 0x34, giving 0x1234.
  std::optional<std::uint64_t> get(std::uint64_t at, unsigned size) const {
    if (at > bytes.size() || bytes.size() - at < size) return std::nullopt;
    std::uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i) {
      const auto byte = static_cast<unsigned char>(bytes[at + (big_endian ? i : size - 1 - i)]);
      value = value << 8 | byte;
    }
    return value;
  }
  unsigned word() const { return is64 ? 8 : 4; }
};

struct ProgramHeader {
  std::uint32_t type = 0;
  std::uint64_t offset = 0, vaddr = 0, filesz = 0, memsz = 0, align = 0;
};

// 52 and 64 bytes are the header sizes of the two classes, so reads of header fields succeed on
// any Elf returned here. Byte 4 gives the class and byte 5 the byte order. The magic is two
// literals because \x7f would otherwise take the E as another hex digit.
std::optional<Elf> open_elf(std::string_view bytes) {
  if (bytes.size() < 52 || bytes.substr(0, 4) !=
                               "\x7f"
                               "ELF")
    return std::nullopt;
  Elf elf{bytes, bytes[4] == 2, bytes[5] == 2};
  if ((bytes[4] != 1 && bytes[4] != 2) || (bytes[5] != 1 && bytes[5] != 2)) return std::nullopt;
  if (elf.is64 && bytes.size() < 64) return std::nullopt;
  return elf;
}

// The program headers, each checked to lie within the bytes; nothing when
// the table does not.
std::optional<std::vector<ProgramHeader>> program_headers(const Elf& elf) {
  const auto phoff = elf.get(elf.is64 ? 32 : 28, elf.word());
  const auto entsize = elf.get(elf.is64 ? 54 : 42, 2);
  const auto count = elf.get(elf.is64 ? 56 : 44, 2);
  if (!phoff || !entsize || !count) return std::nullopt;
  const std::uint64_t least = elf.is64 ? 56 : 32;
  // Without entries the entry size does not matter, so this comes before the check on it.
  if (*count == 0) return std::vector<ProgramHeader>{};
  if (*entsize < least || *count > kMostProgramHeaders) return std::nullopt;
  // Divides instead of multiplying, so no product can overflow: with 176 bytes, a table at 64 and
  // entries of 56, (176 - 64) / 56 allows 2. The dereferences in the loop depend on this and on
  // the least entry size.
  if (*phoff > elf.bytes.size() || (elf.bytes.size() - *phoff) / *entsize < *count) return std::nullopt;
  std::vector<ProgramHeader> headers;
  headers.reserve(static_cast<std::size_t>(*count));
  for (std::uint64_t i = 0; i < *count; ++i) {
    // Steps by the file's own entry size, which may be larger than the fields read here.
    const std::uint64_t at = *phoff + i * *entsize;
    ProgramHeader h;
    h.type = static_cast<std::uint32_t>(*elf.get(at, 4));
    // The classes differ in field order as well as width: the flags, not read here, follow the
    // type in 64-bit entries but come after memsz in 32-bit ones.
    if (elf.is64) {
      h.offset = *elf.get(at + 8, 8);
      h.vaddr = *elf.get(at + 16, 8);
      h.filesz = *elf.get(at + 32, 8);
      h.memsz = *elf.get(at + 40, 8);
      h.align = *elf.get(at + 48, 8);
    } else {
      h.offset = *elf.get(at + 4, 4);
      h.vaddr = *elf.get(at + 8, 4);
      h.filesz = *elf.get(at + 16, 4);
      h.memsz = *elf.get(at + 20, 4);
      h.align = *elf.get(at + 28, 4);
    }
    headers.push_back(h);
  }
  return headers;
}

struct Note {
  std::string_view name;  // without its NUL
  std::uint32_t type;
  std::string_view desc;
};

// The notes at [offset, offset + size) of |elf|, cut to the bytes there are;
// a malformed note ends the walk.
std::vector<Note> notes(const Elf& elf, std::uint64_t offset, std::uint64_t size, std::uint64_t align) {
  std::vector<Note> out;
  if (offset >= elf.bytes.size()) return out;
  // Taking the smaller size before adding keeps the sum within the file, whatever size the header
  // claims.
  const std::uint64_t end = offset + std::min<std::uint64_t>(size, elf.bytes.size() - offset);
  const std::uint64_t step = align == 8 ? 8 : 4;
  auto round_up = [&](std::uint64_t n) { return (n + step - 1) / step * step; };
  std::uint64_t at = offset;
  while (at + 12 <= end) {
    const std::uint64_t name_size = *elf.get(at, 4), desc_size = *elf.get(at + 4, 4);
    const auto type = static_cast<std::uint32_t>(*elf.get(at + 8, 4));
    const std::uint64_t name_at = at + 12;
    // Compares what is left with what is needed. Both sizes are 32-bit values held in 64 bits, so
    // rounding them up cannot wrap.
    if (end - name_at < round_up(name_size)) break;
    const std::uint64_t desc_at = name_at + round_up(name_size);
    if (end - desc_at < desc_size) break;
    std::string_view name = elf.bytes.substr(name_at, name_size);
    if (!name.empty() && name.back() == '\0') name.remove_suffix(1);
    out.push_back({name, type, elf.bytes.substr(desc_at, desc_size)});
    // The descriptor was checked without its padding, so a last note with its padding cut off is
    // still kept: with a step of 4, 5 bytes of descriptor and 6 left, the note is stored and the
    // walk ends here.
    if (end - desc_at < round_up(desc_size)) break;
    at = desc_at + round_up(desc_size);
  }
  return out;
}

std::string hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out += kHex[(static_cast<unsigned char>(c) >> 4) & 0xf];
    out += kHex[static_cast<unsigned char>(c) & 0xf];
  }
  return out;
}

// NT_FILE: count, page size, count (start, end, page offset) words, then
// count NUL-terminated paths.
std::vector<MappedFile> mapped_files(const Elf& elf, std::string_view desc) {
  std::vector<MappedFile> out;
  // Same class and byte order as the core, but offsets now count from the start of the descriptor.
  const Elf words{desc, elf.is64, elf.big_endian};
  const unsigned w = elf.word();
  const auto count = words.get(0, w), page = words.get(w, w);
  if (!count || !page) return out;
  // Both reads above succeeded, so the descriptor holds at least 2 * w bytes and the subtraction
  // cannot wrap.
  if (*count > (desc.size() - 2 * w) / (3 * w)) return out;  // more entries than the note holds
  // The paths start after the last triple: with 8-byte words and 2 entries, at 16 + 2 * 24 = 64.
  std::size_t names = static_cast<std::size_t>(2 * w + *count * 3 * w);
  for (std::uint64_t i = 0; i < *count; ++i) {
    const std::uint64_t at = 2 * w + i * 3 * w;
    MappedFile file;
    file.start = *words.get(at, w);
    file.end = *words.get(at + w, w);
    const std::uint64_t pages = *words.get(at + 2 * w, w);
    // The note gives the offset in pages: 3 with a page size of 4096 becomes 12288. A product that
    // would overflow drops the whole list, as do a missing path and a reversed range.
    if (*page != 0 && pages > UINT64_MAX / *page) return {};
    file.file_offset = pages * *page;
    if (names >= desc.size()) return {};
    const std::size_t nul = desc.find('\0', names);
    // A last path without its NUL runs to the end of the descriptor; |names| then lies past the
    // end, and a further entry is refused.
    const std::size_t length = (nul == std::string_view::npos ? desc.size() : nul) - names;
    file.path = std::string(desc.substr(names, length));
    names += length + 1;
    if (file.end < file.start) return {};
    out.push_back(std::move(file));
  }
  return out;
}

}  // namespace

bool is_elf_core(std::string_view bytes) {
  const std::optional<Elf> elf = open_elf(bytes);
  return elf && elf->get(16, 2) == kEtCore;
}

std::optional<std::string> build_id_of_elf_image(std::string_view image) {
  const std::optional<Elf> elf = open_elf(image);
  if (!elf) return std::nullopt;
  const auto headers = program_headers(*elf);
  if (!headers) return std::nullopt;
  // Header offsets are used as positions in |image|, which therefore has to begin at the file's
  // first byte.
  for (const ProgramHeader& h : *headers) {
    if (h.type != kPtNote) continue;
    for (const Note& note : notes(*elf, h.offset, h.filesz, h.align))
      if (note.type == kNtGnuBuildId && note.name == "GNU" && !note.desc.empty()) return hex(note.desc);
  }
  return std::nullopt;
}

std::optional<Core> read_core(std::string_view bytes, std::string& error) {
  const std::optional<Elf> elf = open_elf(bytes);
  if (!elf || elf->get(16, 2) != kEtCore) {
    error = "not an ELF core file";
    return std::nullopt;
  }
  const auto headers = program_headers(*elf);
  if (!headers) {
    error = "the core's program headers lie outside the file";
    return std::nullopt;
  }
  Core core;
  for (const ProgramHeader& h : *headers) {
    if (h.type != kPtNote) continue;
    // The first NT_FILE note that yields any mapping wins; one that yields none leaves room for a
    // later one.
    for (const Note& note : notes(*elf, h.offset, h.filesz, h.align))
      if (note.type == kNtFile && note.name == "CORE" && core.files.empty())
        core.files = mapped_files(*elf, note.desc);
  }
  // The core's bytes of an address range: the part of a PT_LOAD that the
  // file holds (a segment's dumped bytes may be fewer than its memory).
  auto dumped = [&](std::uint64_t start, std::uint64_t end, auto&& each) {
    for (const ProgramHeader& h : *headers) {
      if (h.type != kPtLoad || h.filesz == 0 || h.offset > bytes.size()) continue;
      // A core cut short holds less than the header says, so only bytes really present count.
      const std::uint64_t held = std::min<std::uint64_t>(h.filesz, bytes.size() - h.offset);
      if (h.vaddr > UINT64_MAX - held) continue;
      // Intersects the range with the segment, then turns the address back into a file offset: a
      // segment at offset 0x1000 holding 0x1000 bytes from 0x400000 answers 0x400000-0x402000 with
      // offset 0x1000, size 0x1000.
      const std::uint64_t from = std::max(start, h.vaddr), to = std::min(end, h.vaddr + held);
      if (from < to) each(h.offset + (from - h.vaddr), to - from, from);
    }
  };
  for (const MappedFile& file : core.files) {
    dumped(file.start, file.end, [&](std::uint64_t offset, std::uint64_t size, std::uint64_t) {
      core.file_backed.push_back({offset, size});
    });
    // Only a mapping of the file's beginning can hold its ELF header.
    if (file.file_offset != 0) continue;
    bool seen = false;
    // Only paths that gave a build-id are in the list, so a path whose earlier mapping gave none
    // is tried again.
    for (const CoreModule& module : core.modules) seen = seen || module.path == file.path;
    if (seen) continue;
    dumped(file.start, file.end, [&](std::uint64_t offset, std::uint64_t size, std::uint64_t from) {
      // A piece that starts later in the mapping lacks the ELF header.
      if (from != file.start) return;
      if (const auto id = build_id_of_elf_image(bytes.substr(offset, size)))
        core.modules.push_back({file.path, file.start, *id});
    });
  }
  // Ranges were gathered in the order of the mappings, which need not be their order in the core.
  std::sort(core.file_backed.begin(), core.file_backed.end(),
            [](const CoreRange& a, const CoreRange& b) { return a.offset < b.offset; });
  return core;
}

}  // namespace vestrel
