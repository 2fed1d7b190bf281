#include "id/ledger_lines.h"

#include <algorithm>
#include <cstring>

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
  static constexpr std::string_view kKey = "\"guid\":\"";
  const std::size_t at = line.find(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = line.substr(at + kKey.size());
  if (rest.size() < 17 || rest[16] != '"') return std::nullopt;
  return parse_guid_text(rest.substr(0, 16));
}

void index_lines(std::string_view text, std::uint64_t base, std::vector<LineEntry>& out) {
  std::size_t start = 0;
  while (start < text.size()) {
    const void* newline = std::memchr(text.data() + start, '\n', text.size() - start);
    const std::size_t end = newline == nullptr
                                ? text.size()
                                : static_cast<std::size_t>(static_cast<const char*>(newline) - text.data());
    if (const std::optional<GuidKey> guid = line_guid(text.substr(start, end - start)))
      out.push_back({*guid, base + start});
    start = end + 1;
  }
}

std::string_view line_at(std::string_view text, std::uint64_t offset) {
  if (offset >= text.size()) return {};
  std::string_view line = text.substr(static_cast<std::size_t>(offset));
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool RecordSet::add_line(std::string_view line) {
  std::optional<JsonRecord> record = parse_json_record(line);
  if (!record) return false;
  const JsonField* guid = find_field(*record, "guid");
  if (guid == nullptr || !guid->is_string || parse_guid_text(guid->value) != guid_) return false;
  std::string rendered = render_json_record(*record);
  if (std::find(rendered_.begin(), rendered_.end(), rendered) == rendered_.end()) {
    rendered_.push_back(std::move(rendered));
    records_.push_back(std::move(*record));
  }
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
    bool seen = false;
    for (const Hit& hit : hits) seen = seen || hit.guid == window;
    if (!seen) hits.push_back({window, at});
  }
  return hits;
}

}  // namespace vestrel::id
