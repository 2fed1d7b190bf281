#include "formats/mark.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <unordered_set>

#include "formats/guid_text.h"

namespace vestrel {

namespace {

constexpr std::string_view kMarkCut = "...";

// What the writer puts on a value's line: no line end or NUL inside it,
// and no more than the bound on the whole mark allows.
std::string clean(std::string_view value) {
  std::string out(value);
  for (char& c : out)
    if (c == '\n' || c == '\0') c = '?';
  if (out.size() > kLongestWrittenMarkValue) {
    out.resize(kLongestWrittenMarkValue - kMarkCut.size());
    out += kMarkCut;
  }
  return out;
}

// Reads "<key>=<value>\n" from the front of |text|.
bool take_line(std::string_view& text, std::string_view key, std::string& value) {
  if (text.size() <= key.size() || text.compare(0, key.size(), key) != 0 || text[key.size()] != '=')
    return false;
  text.remove_prefix(key.size() + 1);
  const std::size_t limit = text.size() < kLongestMarkValue + 1 ? text.size() : kLongestMarkValue + 1;
  const void* newline = std::memchr(text.data(), '\n', limit);
  if (newline == nullptr) return false;
  const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(newline) - text.data());
  value.assign(text.data(), length);
  if (value.find('\0') != std::string::npos) return false;
  text.remove_prefix(length + 1);
  return true;
}

}  // namespace

std::size_t mark_size(const Mark& mark) {
  return kMarkMagic.size() +
         sizeof "guid=\ntime=\ntime_int=\nuser=\ntarget=\nconfig=\nrevision=\ndirty=\nend\n" - 1 +
         mark.guid.size() + mark.time.size() + mark.time_int.size() + mark.user.size() + mark.target.size() +
         mark.config.size() + mark.revision.size() + mark.dirty.size();
}

std::string render_mark(const Mark& mark) {
  const std::pair<const char*, const std::string*> fields[] = {
      {"guid", &mark.guid},         {"time", &mark.time},     {"time_int", &mark.time_int},
      {"user", &mark.user},         {"target", &mark.target}, {"config", &mark.config},
      {"revision", &mark.revision}, {"dirty", &mark.dirty},
  };
  std::string out(kMarkMagic);
  for (const auto& [key, value] : fields) {
    out += key;
    out += '=';
    out += clean(*value);
    out += '\n';
  }
  out += "end\n";
  return out;
}

std::optional<Mark> parse_mark(std::string_view text) {
  if (text.substr(0, kMarkMagic.size()) != kMarkMagic) return std::nullopt;
  text.remove_prefix(kMarkMagic.size());
  Mark mark;
  if (!take_line(text, "guid", mark.guid) || !take_line(text, "time", mark.time) ||
      !take_line(text, "time_int", mark.time_int) || !take_line(text, "user", mark.user) ||
      !take_line(text, "target", mark.target) || !take_line(text, "config", mark.config) ||
      !take_line(text, "revision", mark.revision) || !take_line(text, "dirty", mark.dirty))
    return std::nullopt;
  static constexpr std::string_view kEnd{"end\n\0", 5};
  if (text.substr(0, kEnd.size()) != kEnd) return std::nullopt;
  if (!is_guid_text(mark.guid)) return std::nullopt;
  if (mark.dirty != "1" && mark.dirty != "0" && !mark.dirty.empty()) return std::nullopt;
  return mark;
}

std::vector<Mark> find_marks(std::string_view bytes) {
  std::vector<Mark> marks;
  // A mark is told from an earlier one by its bytes: a hash set keeps a
  // file of many marks linear.
  std::unordered_set<std::string_view> seen;
  // The magic's first byte, 0xff, is common in machine code; skipping by
  // the whole magic keeps a scan of a large program near memory speed.
  const std::boyer_moore_horspool_searcher magic(kMarkMagic.begin(), kMarkMagic.end());
  auto at = bytes.begin();
  for (;;) {
    at = std::search(at, bytes.end(), magic);
    if (at == bytes.end()) break;
    const std::size_t offset = static_cast<std::size_t>(at - bytes.begin());
    if (std::optional<Mark> mark = parse_mark(bytes.substr(offset))) {
      const std::string_view text = bytes.substr(offset, mark_size(*mark));
      if (seen.insert(text).second) {
        mark->offset = offset;
        marks.push_back(std::move(*mark));
      }
    }
    ++at;
  }
  return marks;
}

}  // namespace vestrel
