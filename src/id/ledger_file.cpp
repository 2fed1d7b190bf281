#include "id/ledger_file.h"

#include <algorithm>
#include <cstring>

#include "formats/guid_text.h"
#include "formats/ledger_record.h"

namespace vestrel::id {

namespace {

// A cached index is brought up to date by reading the lines appended since
// it was written, up to this much; beyond it the index is written anew.
constexpr std::uint64_t kLongestTail = 4 * 1024 * 1024;
constexpr char kIndexMagic[8] = {'V', 'S', 'T', 'L', 'I', 'D', 'X', '2'};
// magic, device, inode, covered, tail hash, count, modification time
constexpr std::size_t kIndexHeader = 56;
// The bytes before the end of the indexed part that the index keeps a
// hash of, the longest line: a ledger whose last record was rewritten no
// longer matches, appended to or not. A change further back shows in the
// modification time where nothing was appended since.
constexpr std::uint64_t kHashedBytes = kLedgerLineLimit;
// The records of one GUID read one at a time, at most; more are read from
// the whole file.
constexpr std::size_t kLinesReadApart = 64;

std::uint64_t covered_hash(std::string_view text, std::uint64_t covered) {
  const std::uint64_t start = covered > kHashedBytes ? covered - kHashedBytes : 0;
  return fnv1a(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(covered - start)));
}

std::uint64_t read_u64(const char* at) {
  std::uint64_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

void put_u64(std::string& out, std::uint64_t value) {
  char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  out.append(bytes, sizeof bytes);
}

}  // namespace

std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

LedgerFile::LedgerFile(System& system, std::string path, std::string cache_dir, std::string source)
    : system_(system),
      ledger_path_(std::move(path)),
      cache_dir_(std::move(cache_dir)),
      source_(std::move(source)) {}

Status LedgerFile::lookup(GuidKey guid, RecordSet& set) {
  if (Status loaded = load(); !loaded) return loaded;
  std::vector<std::uint64_t> offsets = find(guid);
  // A GUID of many records (a ledger made to hurt) costs fewer reads whole.
  if (offsets.size() > kLinesReadApart)
    if (Status read = read_whole(); !read) return read;
  std::vector<std::string> apart;  // the lines read at their offsets
  for (const std::uint64_t offset : offsets) {
    std::string_view line;
    bool whole = true;
    if (whole_read_) {
      line = line_at(text(), offset);
    } else {
      whole = read_line(offset, apart.emplace_back());
      line = apart.back();
    }
    if (!whole || line_guid(line) != guid) {
      // The index no longer matches the file: write it anew.
      if (Status built = build_index(); !built) return built;
      offsets = find(guid);
      break;
    }
  }
  if (whole_read_)
    for (const std::uint64_t offset : offsets) set.add_line(line_at(text(), offset), source_);
  else
    for (const std::string& line : apart) set.add_line(line, source_);
  return {};
}

Status LedgerFile::keys(std::vector<GuidKey>& out) {
  if (Status loaded = load(); !loaded) return loaded;
  for (std::size_t i = 0; i < cached_count_; ++i) out.push_back(cached_guid(i));
  for (const LineEntry& entry : entries_) out.push_back(entry.guid);
  return {};
}

GuidKey LedgerFile::cached_guid(std::size_t i) const {
  return read_u64(cached_ + kIndexHeader + i * 16);
}

std::uint64_t LedgerFile::cached_offset(std::size_t i) const {
  return read_u64(cached_ + kIndexHeader + i * 16 + 8);
}

std::vector<std::uint64_t> LedgerFile::find(GuidKey guid) const {
  std::vector<std::uint64_t> offsets;
  std::size_t low = 0, high = cached_count_;
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    if (cached_guid(mid) < guid)
      low = mid + 1;
    else
      high = mid;
  }
  for (; low < cached_count_ && cached_guid(low) == guid; ++low) offsets.push_back(cached_offset(low));
  auto it = std::lower_bound(entries_.begin(), entries_.end(), LineEntry{guid, 0});
  for (; it != entries_.end() && it->guid == guid; ++it) offsets.push_back(it->offset);
  return offsets;
}

void LedgerFile::scan(std::string_view part, std::uint64_t base) {
  std::vector<TornLine> torn;
  index_lines(part, base, entries_, torn);
  std::sort(entries_.begin(), entries_.end());
  for (const TornLine& line : torn)
    system_.print_error("vestrel-id: " + source_ + ": " + torn_line_text(line) + "\n");
}

Status LedgerFile::load() {
  if (loaded_) return {};
  ledger_status_ = system_.status(ledger_path_);
  if (ledger_status_.exists) {
    std::string error;
    ledger_ = system_.open_reader(ledger_path_, error);
    if (!ledger_) return failure(ledger_path_ + ": " + error);
  }
  loaded_ = true;
  // Without a cache directory there is nowhere to keep an index.
  if (!ledger_ || ledger_->size() < kIndexFrom || cache_dir_.empty()) {
    if (Status read = read_whole(); !read) return read;
    scan(text(), 0);
    return {};
  }
  if (!use_cached_index()) return build_index();
  return {};
}

// To the end, the bytes appended since it was opened too.
Status LedgerFile::read_whole() {
  if (whole_read_) return {};
  std::uint64_t got = 0;
  if (ledger_) {
    whole_.assign(static_cast<std::size_t>(ledger_->size()), '\0');
    for (;;) {
      // Past the size it had, a block at a time until nothing more comes.
      if (got == whole_.size()) whole_.resize(whole_.size() + 64 * 1024);
      const std::size_t room = whole_.size() - static_cast<std::size_t>(got);
      std::size_t n = 0;
      std::string error;
      if (!ledger_->read_at(got, whole_.data() + got, room, n, error)) {
        whole_.clear();
        return failure(ledger_path_ + ": " + error);
      }
      got += n;
      if (n < room) break;
    }
  }
  whole_.resize(static_cast<std::size_t>(got));
  whole_read_ = true;
  return {};
}

bool LedgerFile::read_exactly(std::uint64_t offset, std::size_t size, std::string& out) {
  out.resize(size);
  std::size_t got = 0;
  std::string ignored;
  return ledger_->read_at(offset, out.data(), size, got, ignored) && got == size;
}

bool LedgerFile::read_line(std::uint64_t offset, std::string& line) {
  // Every line the index or the tail names ends in '\n' within the limit;
  // one that does not is not the line that was indexed.
  line.resize(kLedgerLineLimit);
  std::size_t got = 0;
  std::string ignored;
  if (!ledger_->read_at(offset, line.data(), line.size(), got, ignored)) return false;
  line.resize(got);
  if (line.find('\n') == std::string::npos) return false;
  line = std::string(line_at(line, 0));
  return true;
}

std::string LedgerFile::index_path() const {
  return cache_dir_ + "/index-" + guid_text(fnv1a(system_.absolute_path(ledger_path_)));
}

bool LedgerFile::use_cached_index() {
  std::string ignored;
  index_file_ = system_.open_bytes(index_path(), ignored);
  if (!index_file_) return false;
  const std::string_view index = index_file_->bytes();
  if (index.size() < kIndexHeader || std::memcmp(index.data(), kIndexMagic, sizeof kIndexMagic) != 0)
    return false;
  const std::uint64_t size = ledger_->size();
  const std::uint64_t covered = read_u64(index.data() + 24);
  const std::uint64_t count = read_u64(index.data() + 40);
  if (read_u64(index.data() + 8) != ledger_status_.device ||
      read_u64(index.data() + 16) != ledger_status_.inode || covered > size ||
      size - covered > kLongestTail ||
      (covered == size && read_u64(index.data() + 48) != ledger_status_.modified_ns) ||
      (index.size() - kIndexHeader) / 16 != count || (index.size() - kIndexHeader) % 16 != 0)
    return false;
  // Only the hashed bytes and the tail are read; a file cut short under
  // them no longer matches.
  const std::uint64_t start = covered > kHashedBytes ? covered - kHashedBytes : 0;
  std::string hashed, tail;
  if (!read_exactly(start, static_cast<std::size_t>(covered - start), hashed) ||
      read_u64(index.data() + 32) != fnv1a(hashed) ||
      !read_exactly(covered, static_cast<std::size_t>(size - covered), tail))
    return false;
  cached_ = index.data();
  cached_count_ = static_cast<std::size_t>(count);
  // Lines appended since: read now, looked up beside the index.
  scan(tail, covered);
  return true;
}

Status LedgerFile::build_index() {
  cached_ = nullptr;
  cached_count_ = 0;
  index_file_.reset();
  entries_.clear();
  if (Status read = read_whole(); !read) return read;
  scan(text(), 0);
  // The index keeps whole lines only: a record still being appended is
  // read again, whole, as part of the tail next time.
  const std::size_t covered = text().rfind('\n') + 1;  // 0 when there is no line end
  std::size_t count = 0;
  for (const LineEntry& entry : entries_) count += entry.offset < covered ? 1 : 0;
  std::string index(kIndexMagic, sizeof kIndexMagic);
  put_u64(index, ledger_status_.device);
  put_u64(index, ledger_status_.inode);
  put_u64(index, covered);
  put_u64(index, covered_hash(text(), covered));
  put_u64(index, count);
  put_u64(index, ledger_status_.modified_ns);
  for (const LineEntry& entry : entries_) {
    if (entry.offset >= covered) continue;
    put_u64(index, entry.guid);
    put_u64(index, entry.offset);
  }
  // The index only saves time: a cache that cannot be written costs the
  // next lookup a full read, nothing more.
  std::string ignored;
  if (system_.make_directories(cache_dir_, ignored)) (void)system_.replace_file(index_path(), index, ignored);
  return {};
}

}  // namespace vestrel::id
