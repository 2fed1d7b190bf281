// Cores read through their notes: the mapped files (NT_FILE), the build-ids
// in the dumped first pages, in both ELF classes and byte orders; damaged
// and hostile cores never read out of bounds.
#include "formats/elf_notes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vestrel {
namespace {

using namespace std::string_literals;

// The ELF class and byte order that the builders below write in. The defaults, 64-bit and
// little-endian, are what the damaged cores use, and their patch offsets hold for that layout
// only.
struct Layout {
  bool is64 = true;
  bool big_endian = false;

  void put(std::string& out, std::uint64_t v, int size) const {
    // Writes the low |size| bytes of |v|, at most 8. For 0x0102 in two bytes, little-endian gives
    // 02 01 and big-endian 01 02, because the shift then starts from the highest byte.
    for (int i = 0; i < size; ++i) out += static_cast<char>(v >> (8 * (big_endian ? size - 1 - i : i)));
  }
  int word() const { return is64 ? 8 : 4; }
};

struct Phdr {
  std::uint32_t type;
  std::uint64_t offset, vaddr, filesz, align;
};

// An ELF file of |type|: the header, the program headers right after it,
// then |body|; each header's offset is relative to |body|.
std::string elf(const Layout& l, std::uint16_t type, const std::vector<Phdr>& phdrs,
                const std::string& body) {
  // Sizes fixed by the ELF format. For the four program headers of a 64-bit core, |base| is 64 + 4
  // * 56 = 288, which is where |body| starts.
  const std::uint64_t ehsize = l.is64 ? 64 : 52, phentsize = l.is64 ? 56 : 32;
  const std::uint64_t base = ehsize + phentsize * phdrs.size();
  std::string out =
      "\x7f"
      "ELF";
  out += static_cast<char>(l.is64 ? 2 : 1);
  out += static_cast<char>(l.big_endian ? 2 : 1);
  out += '\x01';
  // Fills the identification bytes up to their fixed length of 16, so that the type lands at
  // offset 16.
  out.resize(16, '\0');
  l.put(out, type, 2);
  l.put(out, 62, 2);             // machine
  l.put(out, 1, 4);              // version
  l.put(out, 0, l.word());       // entry
  l.put(out, ehsize, l.word());  // phoff
  l.put(out, 0, l.word());       // shoff
  l.put(out, 0, 4);              // flags
  l.put(out, ehsize, 2);
  l.put(out, phentsize, 2);
  l.put(out, phdrs.size(), 2);
  l.put(out, 0, 2);
  l.put(out, 0, 2);
  l.put(out, 0, 2);
  for (const Phdr& p : phdrs) {
    l.put(out, p.type, 4);
    // The two classes order these fields differently: flags come second in a 64-bit program
    // header, but next to last in a 32-bit one.
    if (l.is64) {
      l.put(out, 4, 4);  // flags
      l.put(out, base + p.offset, 8);
      l.put(out, p.vaddr, 8);
      l.put(out, p.vaddr, 8);
      l.put(out, p.filesz, 8);
      l.put(out, p.filesz, 8);
      l.put(out, p.align, 8);
    } else {
      l.put(out, base + p.offset, 4);
      l.put(out, p.vaddr, 4);
      l.put(out, p.vaddr, 4);
      l.put(out, p.filesz, 4);
      l.put(out, p.filesz, 4);
      l.put(out, 4, 4);  // flags
      l.put(out, p.align, 4);
    }
  }
  return out + body;
}

// Builds one note. The name size counts the closing NUL, and neither size counts padding. With a
// 12-byte header, "CORE" takes 5 bytes padded to 8, so its descriptor starts at offset 20.
std::string note(const Layout& l, const std::string& name, std::uint32_t type, const std::string& desc) {
  std::string out;
  l.put(out, name.size() + 1, 4);
  l.put(out, desc.size(), 4);
  l.put(out, type, 4);
  out += name;
  out += '\0';
  out.resize((out.size() + 3) / 4 * 4, '\0');
  out += desc;
  out.resize((out.size() + 3) / 4 * 4, '\0');
  return out;
}

// The s suffix keeps the zero byte in the middle; as a plain literal the string would end after
// six bytes.
const std::string kId = "\x5e\xb1\xd0\x01\xca\xfe\x00\x42\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc"s;
const std::string kIdHex = "5eb1d001cafe0042112233445566778899aabbcc";

// A program's first page: its header, a PT_NOTE with its build-id.
std::string first_page(const Layout& l) {
  const std::string notes = note(l, "GNU", 3, kId);
  // The address 0x100 deliberately differs from the note's file offset, 120 in the 64-bit layout.
  // The note ends before 0x100, so a reader that took the address for an offset would find only
  // zeros.
  std::string page = elf(l, 3, {{4, 0, 0x100, notes.size(), 4}}, notes);
  page.resize(4096, '\0');
  return page;
}

// |count_said| replaces the true number of files so that a test can make the note lie; all bits
// set means the true number.
std::string nt_file(const Layout& l, const std::vector<MappedFile>& files, std::uint64_t count_said = ~0ull) {
  std::string desc;
  l.put(desc, count_said == ~0ull ? files.size() : count_said, l.word());
  l.put(desc, 4096, l.word());
  for (const MappedFile& f : files) {
    l.put(desc, f.start, l.word());
    l.put(desc, f.end, l.word());
    // Offsets are stored in units of the page size written above: 0x2000 becomes 2, and the reader
    // must multiply it back.
    l.put(desc, f.file_offset / 4096, l.word());
  }
  for (const MappedFile& f : files) desc += f.path + '\0';
  return note(l, "CORE", 0x46494c45, desc);
}

// A core: its notes, then the dumped first page of "/bin/app" mapped at
// 0x400000 (two mappings of it, the second not dumped) and of a library.
std::string core(const Layout& l) {
  const std::string notes = nt_file(l, {{0x400000, 0x402000, 0, "/bin/app"},
                                        {0x402000, 0x404000, 0x2000, "/bin/app"},
                                        {0x7000000, 0x7001000, 0, "/lib/libz.so"}}) +
                            note(l, "CORE", 1, std::string(64, 'p'));
  std::string body = notes;
  // Padding the notes to 4096 puts the dumped page at a known place, 288 + 4096 = 4384 in a 64-bit
  // core, which matches the offset of the first load segment.
  body.resize(4096, '\0');
  body += first_page(l);
  return elf(l, 4,
             {{4, 0, 0, notes.size(), 4},
              {1, 4096, 0x400000, 4096, 4096},
              {1, 8192, 0x402000, 0, 4096},  // in memory, not in the file
              {1, 8192, 0x7000000, 0, 4096}},
             body);
}

TEST(ElfNotes, CoreModulesInEveryClassAndByteOrder) {
  for (const Layout l :
       {Layout{true, false}, Layout{true, true}, Layout{false, false}, Layout{false, true}}) {
    SCOPED_TRACE(std::string(l.is64 ? "64" : "32") + (l.big_endian ? " big" : " little"));
    const std::string bytes = core(l);
    EXPECT_TRUE(is_elf_core(bytes));
    std::string error;
    const std::optional<Core> c = read_core(bytes, error);
    ASSERT_TRUE(c) << error;
    ASSERT_EQ(c->files.size(), 3u);
    EXPECT_EQ(c->files[1].path, "/bin/app");
    EXPECT_EQ(c->files[1].file_offset, 0x2000u);
    EXPECT_EQ(c->files[2].start, 0x7000000u);
    ASSERT_EQ(c->modules.size(), 1u);  // the library's page is not in the core
    EXPECT_EQ(c->modules[0].path, "/bin/app");
    EXPECT_EQ(c->modules[0].start, 0x400000u);
    EXPECT_EQ(c->modules[0].build_id, kIdHex);
    ASSERT_EQ(c->file_backed.size(), 1u);
    EXPECT_EQ(c->file_backed[0].size, 4096u);
    // The range's offset counts from the start of the core, so the bytes there must be the dumped
    // page's own ELF magic.
    EXPECT_EQ(bytes.substr(c->file_backed[0].offset, 4),
              "\x7f"
              "ELF");
    EXPECT_EQ(build_id_of_elf_image(first_page(l)), kIdHex);
  }
}

TEST(ElfNotes, DamagedAndHostileCoresStayInBounds) {
  const Layout l;
  const std::string good = core(l);
  // Overwrites bytes without changing the length, so everything after the patch keeps its offset.
  auto with = [&](std::size_t at, const std::string& bytes) {
    std::string out = good;
    out.replace(at, bytes.size(), bytes);
    return out;
  };
  auto u64 = [&](std::uint64_t v) {
    std::string s;
    l.put(s, v, 8);
    return s;
  };
  auto u16 = [&](std::uint64_t v) {
    std::string s;
    l.put(s, v, 2);
    return s;
  };
  // Patch positions in the 64-bit layout. In the ELF header, 16 is the type, 32 the program header
  // offset and 56 their count; in a program header, +8 is the file offset and +32 the file size.
  // The value at notes_at + 20 is the NT_FILE count.
  const std::uint64_t phdrs = 64, notes_at = 64 + 4 * 56;
  // Some values are chosen to wrap: a load offset of ~0 - 10 plus 4096 bytes comes to 4085, which
  // a plain sum would accept. A count of 4 takes a fourth entry out of the path bytes and leaves
  // one path, "ibz.so", so the whole list must be dropped. The core cut by 4090 bytes keeps 6
  // bytes of the page.
  const struct {
    const char* name;
    std::string bytes;
    bool read;          // read_core gives a core
    std::size_t files;  // and this many mapped files
    std::size_t modules;
  } cases[] = {
      {"cut inside the ELF header", good.substr(0, 40), false, 0, 0},
      {"cut inside the program headers", good.substr(0, 100), false, 0, 0},
      {"program headers beyond the file", with(32, u64(1ull << 62)), false, 0, 0},
      {"huge program header count", with(56, u16(0xffff)), false, 0, 0},
      {"note segment beyond the file", with(phdrs + 8, u64(1ull << 40)), true, 0, 0},
      {"note segment size huge", with(phdrs + 32, u64(~0ull)), true, 3, 1},
      {"note name size huge", with(notes_at, "\xff\xff\xff\xff"), true, 0, 0},
      {"note desc size huge", with(notes_at + 4, "\xff\xff\xff\xfe"), true, 0, 0},
      {"NT_FILE count huge", with(notes_at + 20, u64(1ull << 60)), true, 0, 0},
      {"NT_FILE count one more than it holds", with(notes_at + 20, u64(4)), true, 0, 0},
      {"load segment beyond the file", with(phdrs + 56 + 8, u64(~0ull - 10)), true, 3, 0},
      {"load size beyond the file", with(phdrs + 56 + 32, u64(1ull << 50)), true, 3, 1},
      {"cut inside the dumped page", good.substr(0, good.size() - 4090), true, 3, 0},
      {"first page's program headers beyond it", with(notes_at + 4096 + 32, u64(5000)), true, 3, 0},
      {"not a core", with(16, u16(3)), false, 0, 0},
  };
  for (const auto& c : cases) {
    std::string error;
    const std::optional<Core> got = read_core(c.bytes, error);
    EXPECT_EQ(got.has_value(), c.read) << c.name << ": " << error;
    // A refused core has nothing to count, so its row's zeros are not compared.
    if (!got) continue;
    EXPECT_EQ(got->files.size(), c.files) << c.name;
    EXPECT_EQ(got->modules.size(), c.modules) << c.name;
    // Matters most for the row with a load size of 1 << 50: the core is still read, but the range
    // it reports must be cut to the bytes that exist.
    for (const CoreRange& r : got->file_backed) EXPECT_LE(r.offset + r.size, c.bytes.size()) << c.name;
  }
}

}  // namespace
}  // namespace vestrel
