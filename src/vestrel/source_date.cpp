#include "source_date.h"

namespace vestrel {

bool parse_source_date(std::string_view text, std::uint64_t& seconds) {
  if (text.empty()) return false;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying, so no number of digits can wrap around.
    if (value > (kLatestSourceDate - digit) / 10) return false;
    value = value * 10 + digit;
  }
  seconds = value;
  return true;
}

}  // namespace vestrel
