#include "formats/mark.h"

#include <cstring>

#include "formats/guid_text.h"

namespace vestrel {

namespace {

constexpr std::string_view kCut = "...";

// What the writer puts on a value's line: no line end or NUL inside it,
// and no more than the bound on the whole mark allows.
std::string clean(std::string_view value) {
  std::string out(value);
  for (char& c : out)
    if (c == '\n' || c == '\0') c = '?';
  if (out.size() > kLongestWrittenMarkValue) {
    out.resize(kLongestWrittenMarkValue - kCut.size());
    out += kCut;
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
  const char* const begin = bytes.data();
  const char* const end = begin + bytes.size();
  const char* at = begin;
  while (static_cast<std::size_t>(end - at) >= kMarkMagic.size()) {
    at = static_cast<const char*>(std::memchr(at, '\xff', static_cast<std::size_t>(end - at)));
    if (at == nullptr || static_cast<std::size_t>(end - at) < kMarkMagic.size()) break;
    if (std::memcmp(at + 1, kMarkMagic.data() + 1, kMarkMagic.size() - 1) == 0) {
      const std::size_t offset = static_cast<std::size_t>(at - begin);
      if (std::optional<Mark> mark = parse_mark(bytes.substr(offset))) {
        bool seen = false;
        for (const Mark& earlier : marks) seen = seen || earlier.guid == mark->guid;
        if (!seen) {
          mark->offset = offset;
          marks.push_back(std::move(*mark));
        }
      }
    }
    ++at;
  }
  return marks;
}

}  // namespace vestrel
