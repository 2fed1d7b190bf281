#include "id/ledger_lines.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace vestrel::id {

namespace {

// The 8 bytes at |at| as a key (big-endian), in one load.
GuidKey load_key(const unsigned char* at) {
  GuidKey key;
  std::memcpy(&key, at, sizeof key);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  key = __builtin_bswap64(key);
#endif
  return key;
}

}  // namespace

std::optional<GuidKey> line_guid(std::string_view line) {
  JsonReader reader(line);
  if (!reader.take('{')) return std::nullopt;
  std::optional<GuidKey> guid;
  bool seen = false;
  std::string key, value;
  if (!reader.take('}')) {
    do {
      if (!reader.string(key) || !reader.take(':')) return std::nullopt;
      // Strings read as the record's parse reads them (a raw control byte
      // refused), so that a line indexed is a line the lookup takes.
      const bool first_guid = key == "guid" && !seen;
      seen = seen || key == "guid";
      if (reader.peek() == '"') {
        if (!reader.string(value)) return std::nullopt;
        if (first_guid) guid = parse_guid_text(value);
      } else if (!reader.skip_value()) {
        return std::nullopt;
      }
    } while (reader.take(','));
    if (!reader.take('}')) return std::nullopt;
  }
  if (!reader.at_end()) return std::nullopt;
  return guid;
}

void index_lines(std::string_view text, std::uint64_t base, std::vector<LineEntry>& out,
                 std::vector<TornLine>& torn) {
  std::size_t start = 0;
  while (start < text.size()) {
    const void* newline = std::memchr(text.data() + start, '\n', text.size() - start);
    const std::size_t end = newline == nullptr
                                ? text.size()
                                : static_cast<std::size_t>(static_cast<const char*>(newline) - text.data());
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::optional<GuidKey> guid = line_guid(line);
    if (newline == nullptr) {
      if (!line.empty()) torn.push_back({base + start, true});
    } else if (guid) {
      out.push_back({*guid, base + start});
    } else if (!line.empty() && line.front() == '{' && !parse_json_record(line)) {
      // Foreign lines (not JSON, or an object of no GUID) are passed over
      // quietly; a record cut short is worth a word.
      torn.push_back({base + start, false});
    }
    start = end + 1;
  }
}

std::string torn_line_text(const TornLine& torn) {
  return "a torn record at byte " + std::to_string(torn.offset) + " skipped (" +
         (torn.no_line_end ? "no line end" : "not one whole record") + ")";
}

std::string_view line_at(std::string_view text, std::uint64_t offset) {
  if (offset >= text.size()) return {};
  std::string_view line = text.substr(static_cast<std::size_t>(offset));
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

namespace {

// Two records render alike exactly when their fields are alike (each field
// renders to text that ends where it ends), so the fields are what is
// hashed and compared: no rendering of every record.
std::size_t record_hash(const JsonRecord& record) {
  std::size_t hash = record.size();
  for (const JsonField& field : record) {
    hash = hash * 31 + std::hash<std::string>{}(field.key);
    hash = hash * 31 + std::hash<std::string>{}(field.value);
  }
  return hash;
}

bool same_record(const JsonRecord& a, const JsonRecord& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const JsonField& x, const JsonField& y) {
    return x.is_string == y.is_string && x.key == y.key && x.value == y.value;
  });
}

}  // namespace

bool RecordSet::add_line(std::string_view line, const std::string& source) {
  // Read into the scratch record: a record seen before costs no allocation,
  // a new one is copied at its size.
  JsonRecord& record = scratch_;
  if (!parse_json_record(line, record)) return false;
  const JsonField* guid = find_field(record, "guid");
  if (guid == nullptr || !guid->is_string || parse_guid_text(guid->value) != guid_) return false;
  const std::size_t hash = record_hash(record);
  std::size_t index = records_.size();
  const auto [first, end] = seen_.equal_range(hash);
  for (auto it = first; it != end; ++it) {
    if (same_record(records_[it->second], record)) {
      index = it->second;
      break;
    }
  }
  if (index == records_.size()) {
    seen_.emplace(hash, index);
    records_.emplace_back(record.begin(), record.end());
    sources_.emplace_back();
  }
  std::vector<std::string>& sources = sources_[index];
  if (!source.empty() && std::find(sources.begin(), sources.end(), source) == sources.end())
    sources.push_back(source);
  return true;
}

KeySet::KeySet(std::vector<GuidKey> keys) {
  // All zeros is the placeholder's GUID and the commonest 8 bytes in any
  // file: never a sign of a build.
  keys.erase(std::remove(keys.begin(), keys.end(), GuidKey{0}), keys.end());
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  size_ = keys.size();
  if (size_ == 0) return;
  filter_.assign(std::size_t{1} << kWordBits, 0);
  unsigned table_bits = 4;
  while ((std::size_t{1} << table_bits) < 2 * size_) ++table_bits;
  shift_ = 64 - table_bits;
  table_.assign(std::size_t{1} << table_bits, 0);
  const std::size_t mask = table_.size() - 1;
  for (const GuidKey key : keys) {
    const std::uint64_t h = spread(key);
    filter_[word(h)] |= bits(h);
    std::size_t i = slot(key);
    while (table_[i] != 0) i = (i + 1) & mask;
    table_[i] = key;
  }
}

bool KeySet::contains(GuidKey key) const {
  if (key == 0 || size_ == 0) return false;
  const std::size_t mask = table_.size() - 1;
  for (std::size_t i = slot(key); table_[i] != 0; i = (i + 1) & mask)
    if (table_[i] == key) return true;
  return false;
}

std::vector<KeySet::Hit> KeySet::scan(std::string_view bytes) const {
  std::vector<Hit> hits;
  std::unordered_set<GuidKey> seen;
  if (size_ == 0 || bytes.size() < 8) return hits;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t positions = bytes.size() - 7;
  // The filter word of a position a little ahead is fetched early: the
  // loads overlap instead of each waiting for memory in turn.
  constexpr std::size_t kAhead = 16;
  for (std::size_t at = 0; at < positions; ++at) {
    if (at + kAhead < positions) __builtin_prefetch(&filter_[word(spread(load_key(data + at + kAhead)))]);
    const GuidKey window = load_key(data + at);
    const std::uint64_t h = spread(window);
    const std::uint64_t want = bits(h);
    if ((filter_[word(h)] & want) != want || !contains(window)) continue;
    if (seen.insert(window).second) hits.push_back({window, at});
  }
  return hits;
}

}  // namespace vestrel::id
