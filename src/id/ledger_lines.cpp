#include "id/ledger_lines.h"

#include <algorithm>
#include <cstring>

namespace vestrel::id {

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

KeySet::KeySet(std::vector<GuidKey> keys) : keys_(std::move(keys)) {
  // All zeros is the placeholder's GUID and the commonest 8 bytes in any
  // file: never a sign of a build.
  keys_.erase(std::remove(keys_.begin(), keys_.end(), GuidKey{0}), keys_.end());
  std::sort(keys_.begin(), keys_.end());
  keys_.erase(std::unique(keys_.begin(), keys_.end()), keys_.end());
  if (keys_.empty()) return;
  buckets_.assign((std::uint64_t{1} << kBucketBits) / 64, 0);
  for (const GuidKey key : keys_) {
    const std::uint64_t b = bucket(key);
    buckets_[b / 64] |= std::uint64_t{1} << (b % 64);
  }
}

bool KeySet::contains(GuidKey key) const {
  return std::binary_search(keys_.begin(), keys_.end(), key);
}

std::vector<KeySet::Hit> KeySet::scan(std::string_view bytes) const {
  std::vector<Hit> hits;
  if (keys_.empty() || bytes.size() < 8) return hits;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t last = bytes.size() - 8;
  // The window's 8 bytes, big-endian, slid one byte at a time.
  GuidKey window = guid_from_bytes(data);
  for (std::size_t at = 0;; ++at) {
    const std::uint64_t b = bucket(window);
    if ((buckets_[b / 64] >> (b % 64)) & 1) {
      if (contains(window)) {
        bool seen = false;
        for (const Hit& hit : hits) seen = seen || hit.guid == window;
        if (!seen) hits.push_back({window, at});
      }
    }
    if (at == last) break;
    window = (window << 8) | data[at + 8];
  }
  return hits;
}

}  // namespace vestrel::id
