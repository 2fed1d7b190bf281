#include "formats/mark.h"

#include <string.h>

#include <algorithm>
#include <cstring>
#include <functional>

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

// Two marks of the same values are the same bytes: no value holds the line
// end that parts them.
bool same_values(const Mark& a, const Mark& b) {
  return a.guid == b.guid && a.time == b.time && a.time_int == b.time_int && a.user == b.user &&
         a.target == b.target && a.config == b.config && a.revision == b.revision && a.dirty == b.dirty;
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
  // Room for every magic is made first, so that a file of many marks is not
  // moved again and again as it is read; room unused is never touched. No
  // more than for kMostReserved, whatever a file of magics asks.
  constexpr std::size_t kMostReserved = std::size_t{1} << 18;
  std::size_t magics = 0;
  for (const char* at = bytes.data(); bytes.size() >= kMarkMagic.size() && magics < kMostReserved; ++magics) {
    const void* found = ::memmem(at, static_cast<std::size_t>(bytes.data() + bytes.size() - at),
                                 kMarkMagic.data(), kMarkMagic.size());
    if (found == nullptr) break;
    at = static_cast<const char*>(found) + 1;
  }
  MarkScanner scanner;
  scanner.reserve(magics);
  scanner.add(bytes);
  return scanner.finish();
}

void MarkScanner::add(std::string_view block) {
  if (block.empty()) return;
  const std::uint64_t base = added_;
  added_ += block.size();
  if (!carry_.empty()) {
    if (block.size() < kLongestMarkRead) {
      carry_.append(block);
      settle_carry();
      return;
    }
    // A mark that starts in the carry ends within the block's first bytes.
    const std::size_t carried = carry_.size();
    carry_.append(block.substr(0, kLongestMarkRead));
    scan(carry_, carry_at_, carried, false);
    carry_.clear();
  }
  // The block itself is scanned where it lies; what may start a mark that
  // runs past its end is kept for the next.
  const std::size_t keep = scan(block, base, block.size(), false);
  carry_.assign(block.substr(keep));
  carry_at_ = base + keep;
}

std::vector<Mark> MarkScanner::finish() {
  scan(carry_, carry_at_, carry_.size(), true);
  carry_.clear();
  carry_at_ = added_;
  seen_.clear();
  return std::move(marks_);
}

void MarkScanner::settle_carry() {
  const std::size_t keep = scan(carry_, carry_at_, carry_.size(), false);
  carry_.erase(0, keep);
  carry_at_ += keep;
}

// Takes the marks whose magic starts in |bytes| before |starts_before|,
// up to the first that could still be cut short by the end of |bytes|
// (unless they are the |last|). Returns where the bytes not yet settled
// start: such a magic, else the few bytes that may begin one.
std::size_t MarkScanner::scan(std::string_view bytes, std::uint64_t base, std::size_t starts_before,
                              bool last) {
  std::size_t from = 0;
  for (;;) {
    if (from >= bytes.size()) break;
    // libc's memmem, not Boyer-Moore-Horspool: two to four times faster on
    // programs, random bytes and runs of 0xff alike (bench/mark-scan).
    const void* found =
        ::memmem(bytes.data() + from, bytes.size() - from, kMarkMagic.data(), kMarkMagic.size());
    if (found == nullptr) break;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
    if (at >= starts_before) break;
    if (!last && bytes.size() - at < kLongestMarkRead) return at;
    take(bytes.substr(at), base + at);
    from = at + 1;
  }
  if (last) return bytes.size();
  const std::size_t tail = kMarkMagic.size() - 1;
  return bytes.size() > tail ? std::max(from, bytes.size() - tail) : from;
}

void MarkScanner::take(std::string_view bytes, std::uint64_t offset) {
  std::optional<Mark> mark = parse_mark(bytes);
  if (!mark) return;
  const std::size_t hash = std::hash<std::string_view>{}(bytes.substr(0, mark_size(*mark)));
  const auto [first, end] = seen_.equal_range(hash);
  for (auto it = first; it != end; ++it)
    if (same_values(marks_[it->second], *mark)) return;
  seen_.emplace(hash, marks_.size());
  mark->offset = offset;
  marks_.push_back(std::move(*mark));
}

}  // namespace vestrel
