/*
 * Turns the fields known before a link into text and back, and digs the build-id out of an ELF
 * file. The pending text is a run of NUL-terminated words in one fixed order, which writer and
 * parser must keep alike. For the build-id, gnu_build_id wraps the caller's read function in an
 * ElfReader, build_id_of finds note sections or segments through the header tables, and
 * build_id_in_notes walks the notes in each. The reader carries the byte order and a lasting
 * failure flag, so a failed read ends the search and is told apart from a file without a build-id.
 */
#include "link/ledger.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vestrel::link {

namespace {

// The first word of every pending text. parse_pending refuses a text that starts otherwise, so a
// change of the fields or their order needs a new value here.
constexpr std::string_view kPendingFormat = "vestrel-link pending 2";

// The bytes of an ELF file that the build-id needs, read a page or so at a
// time: the headers, the section or program header table, then the notes.
// Two windows, so that going from the table to a note and back reads
// nothing again.
class ElfReader {
 public:
  ElfReader(std::uint64_t size, const ReadAt& read) : size_(size), read_(read) {}

  bool big_endian = false;
  bool failed() const { return failed_; }
  std::uint64_t size() const { return size_; }

  // |size| bytes at |at|; nothing past the end or when the read failed.
  std::optional<std::string_view> bytes(std::uint64_t at, std::uint64_t size) {
    // Written as a subtraction because at + size could wrap around for offsets taken from a
    // damaged file. Once a read has failed, every later request gives nothing.
    if (at > size_ || size_ - at < size || failed_) return std::nullopt;
    for (Window& window : windows_) {
      // The whole range must lie in one window: with 4096 bytes held from 0, a request for 8 bytes
      // at 4090 finds only 6 and is read afresh.
      if (at >= window.at && at - window.at <= window.bytes.size() &&
          window.bytes.size() - (at - window.at) >= size) {
        older_ = &window == &windows_[0] ? 1 : 0;
        return std::string_view(window.bytes)
            .substr(static_cast<std::size_t>(at - window.at), static_cast<std::size_t>(size));
      }
    }
    // Refills the window not used last. Views handed out earlier into that window end here, so
    // callers must finish with a view before asking for much more.
    Window& window = windows_[older_];
    older_ = 1 - older_;
    // At least a window's worth, but never past the end. The check at the top ensures that this is
    // no less than the size asked for.
    const std::uint64_t want = std::min(std::max<std::uint64_t>(size, kWindow), size_ - at);
    window.at = at;
    if (!read_(at, static_cast<std::size_t>(want), window.bytes)) {
      window.bytes.clear();
      failed_ = true;
      return std::nullopt;
    }
    // A file cut short since it was measured has no more to give.
    if (window.bytes.size() < size) return std::nullopt;
    return std::string_view(window.bytes).substr(0, static_cast<std::size_t>(size));
  }

  // A value of |size| bytes at |at|, in the file's byte order.
  std::optional<std::uint64_t> get(std::uint64_t at, int size) {
    const std::optional<std::string_view> got = bytes(at, static_cast<std::uint64_t>(size));
    if (!got) return std::nullopt;
    std::uint64_t value = 0;
    // Takes the most significant byte first, from the front for big-endian and from the back
    // otherwise: 03 00 00 00 gives 3 in a little-endian file.
    for (int i = 0; i < size; ++i) {
      const auto byte =
          static_cast<unsigned char>((*got)[static_cast<std::size_t>(big_endian ? i : size - 1 - i)]);
      value = value << 8 | byte;
    }
    return value;
  }

 private:
  static constexpr std::uint64_t kWindow = 4096;
  struct Window {
    std::uint64_t at = 0;
    std::string bytes;
  };
  std::uint64_t size_;
  // Only a reference, so the caller's function must outlive the reader.
  const ReadAt& read_;
  Window windows_[2];
  int older_ = 0;
  bool failed_ = false;
};

// The build-id in the notes at [offset, offset + size), aligned to |align|.
std::optional<std::string> build_id_in_notes(ElfReader& elf, std::uint64_t offset, std::uint64_t size,
                                             std::uint64_t align) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::uint64_t step = align == 8 ? 8 : 4;
  auto round_up = [&](std::uint64_t n) { return (n + step - 1) / step * step; };
  std::uint64_t at = offset;
  const std::uint64_t end = offset + size;
  // The first test catches a sum that wrapped around, the second a range that runs past the file.
  if (end < offset || end > elf.size()) return std::nullopt;
  // A note starts with three 4-byte words: name size, descriptor size and type.
  while (at + 12 <= end) {
    const auto name_size = elf.get(at, 4), desc_size = elf.get(at + 4, 4), type = elf.get(at + 8, 4);
    if (!name_size || !desc_size || !type) return std::nullopt;
    const std::uint64_t name_at = at + 12;
    const std::uint64_t desc_at = name_at + round_up(*name_size);
    // Compares the unpadded size, so a last descriptor may end the range without its padding.
    if (desc_at > end || end - desc_at < *desc_size) return std::nullopt;
    // Type 3 under the name GNU is the build-id. The view is given its length because the name's
    // NUL counts; an empty descriptor is passed over and the walk goes on.
    if (*type == 3 && *name_size == 4 && elf.bytes(name_at, 4) == std::string_view("GNU\0", 4) &&
        *desc_size > 0) {
      const std::optional<std::string_view> desc = elf.bytes(desc_at, *desc_size);
      if (!desc) return std::nullopt;
      std::string hex;
      for (const char c : *desc) {
        hex += kHex[(static_cast<unsigned char>(c) >> 4) & 0xf];
        hex += kHex[static_cast<unsigned char>(c) & 0xf];
      }
      return hex;
    }
    // With 4-byte steps, a note at 0 with a 4-byte name and a 20-byte descriptor has its
    // descriptor at 16, and the next note starts at 36.
    at = desc_at + round_up(*desc_size);
  }
  return std::nullopt;
}

// The NUL ends each word, so an empty field still keeps its place. A word holding a NUL would read
// back as two.
void put_field(std::string& out, std::string_view word) {
  out += word;
  out += '\0';
}

}  // namespace

std::string render_pending(const LedgerRecord& r) {
  std::string out;
  put_field(out, kPendingFormat);
  for (const std::string* field : {&r.guid, &r.time, &r.time_int, &r.user, &r.host, &r.header, &r.target,
                                   &r.config, &r.build_system, &r.generator, &r.revision, &r.dirty,
                                   &r.revision_from, &r.compiler, &r.compiler_version, &r.flags_sha256})
    put_field(out, *field);
  put_field(out, r.untracked ? std::to_string(*r.untracked) : "-");
  // The "=" keeps a value that is empty or itself "-" apart from an absent one, which is a bare
  // "-".
  put_field(out, r.source_date_epoch ? "=" + *r.source_date_epoch : "-");
  return out;
}

std::optional<LedgerRecord> parse_pending(std::string_view text) {
  std::vector<std::string> words;
  while (!text.empty()) {
    const std::size_t end = text.find('\0');
    // A last word without its NUL means that the text was cut short.
    if (end == std::string_view::npos) return std::nullopt;
    words.emplace_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  // The format word, 16 plain fields and the two optional ones make 19.
  if (words.size() != 19 || words[0] != kPendingFormat) return std::nullopt;
  LedgerRecord r;
  std::size_t i = 1;
  for (std::string* field : {&r.guid, &r.time, &r.time_int, &r.user, &r.host, &r.header, &r.target, &r.config,
                             &r.build_system, &r.generator, &r.revision, &r.dirty, &r.revision_from,
                             &r.compiler, &r.compiler_version, &r.flags_sha256})
    *field = words[i++];
  const std::string& untracked = words[i++];
  if (untracked != "-") {
    // Nine digits at most, so std::stoi cannot overflow a 32-bit int or throw.
    if (untracked.empty() || untracked.size() > 9 ||
        !std::all_of(untracked.begin(), untracked.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    r.untracked = std::stoi(untracked);
  }
  const std::string& epoch = words[i++];
  if (epoch != "-") {
    if (epoch.empty() || epoch[0] != '=') return std::nullopt;
    r.source_date_epoch = epoch.substr(1);
  }
  return r;
}

namespace {

std::optional<std::string> build_id_of(ElfReader& elf) {
  // 52 bytes is the whole 32-bit header; a shorter file cannot be ELF of either class.
  const std::optional<std::string_view> ident = elf.bytes(0, 52);
  if (!ident || ident->substr(0, 4) !=
                    "\x7f"
                    "ELF")
    return std::nullopt;
  const char elf_class = (*ident)[4];
  const char data = (*ident)[5];
  if ((elf_class != 1 && elf_class != 2) || (data != 1 && data != 2)) return std::nullopt;
  const bool wide = elf_class == 2;
  // Must be set before the first get(), which reads by it.
  elf.big_endian = data == 2;
  const int word = wide ? 8 : 4;

  // Sections first (kept by strip); else the program headers' notes.
  const auto shoff = elf.get(wide ? 0x28 : 0x20, word);
  const auto shentsize = elf.get(wide ? 0x3a : 0x2e, 2);
  const auto shnum = elf.get(wide ? 0x3c : 0x30, 2);
  if (shoff && shentsize && shnum && *shoff != 0) {
    for (std::uint64_t i = 0; i < *shnum; ++i) {
      const std::uint64_t at = *shoff + i * *shentsize;
      const auto type = elf.get(at + 4, 4);
      const auto offset = elf.get(at + (wide ? 0x18 : 0x10), word);
      const auto size = elf.get(at + (wide ? 0x20 : 0x14), word);
      const auto align = elf.get(at + (wide ? 0x30 : 0x20), word);
      // An entry out of reach ends only this loop; the program headers are still tried.
      if (!type || !offset || !size || !align) break;
      if (*type != 7) continue;  // SHT_NOTE
      if (auto id = build_id_in_notes(elf, *offset, *size, *align)) return id;
    }
  }
  const auto phoff = elf.get(wide ? 0x20 : 0x1c, word);
  const auto phentsize = elf.get(wide ? 0x36 : 0x2a, 2);
  const auto phnum = elf.get(wide ? 0x38 : 0x2c, 2);
  if (phoff && phentsize && phnum && *phoff != 0) {
    for (std::uint64_t i = 0; i < *phnum; ++i) {
      const std::uint64_t at = *phoff + i * *phentsize;
      const auto type = elf.get(at, 4);
      const auto offset = elf.get(at + (wide ? 0x08 : 0x04), word);
      const auto size = elf.get(at + (wide ? 0x20 : 0x10), word);
      const auto align = elf.get(at + (wide ? 0x30 : 0x1c), word);
      if (!type || !offset || !size || !align) break;
      if (*type != 4) continue;  // PT_NOTE
      if (auto id = build_id_in_notes(elf, *offset, *size, *align)) return id;
    }
  }
  return std::nullopt;
}

}  // namespace

// When nothing is returned, |failed| tells an unreadable file from one without a build-id.
std::optional<std::string> gnu_build_id(std::uint64_t size, const ReadAt& read, bool& failed) {
  ElfReader elf(size, read);
  std::optional<std::string> id = build_id_of(elf);
  failed = elf.failed();
  return failed ? std::nullopt : id;
}

std::optional<std::string> gnu_build_id(std::string_view bytes) {
  const ReadAt read = [bytes](std::uint64_t offset, std::size_t size, std::string& out) {
    // The reader never asks for an offset past the end, where substr would throw; substr itself
    // trims the size.
    out.assign(bytes.substr(static_cast<std::size_t>(offset), size));
    return true;
  };
  bool failed = false;
  return gnu_build_id(bytes.size(), read, failed);
}

}  // namespace vestrel::link
