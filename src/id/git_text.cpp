/*
 * Picks refs and blob ids out of git's printed text. Both parsers go through for_each_line and
 * drop a line that does not fit instead of failing, so an empty result can mean no lines or no
 * fitting ones.
 */
#include "id/git_text.h"

namespace vestrel::id {

namespace {

// 40 digits are a SHA-1 id and 64 a SHA-256 one; git prints both in lowercase.
bool is_hex_id(std::string_view id) {
  if (id.size() != 40 && id.size() != 64) return false;
  for (const char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Calls |each| with every line of |text|, line ends dropped.
template <class Each>
void for_each_line(std::string_view text, Each each) {
  // A final line end adds no empty line: "a\nb\n" gives "a" and "b". Empty lines in between are
  // passed on.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    each(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

std::vector<GitRef> parse_ref_list(std::string_view text) {
  std::vector<GitRef> refs;
  for_each_line(text, [&](std::string_view line) {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return;
    const std::string_view type = line.substr(0, space);
    const std::string_view name = line.substr(space + 1);
    // The required prefix also means that a name handed back to git as an argument cannot start
    // with a dash and be read as an option.
    if (type.empty() || name.rfind("refs/vestrel-ledger/", 0) != 0 ||
        name.find(' ') != std::string_view::npos)
      return;
    refs.push_back({std::string(name), std::string(type)});
  });
  return refs;
}

std::optional<std::string> find_tree_blob(std::string_view text, std::string_view name) {
  std::optional<std::string> found;
  for_each_line(text, [&](std::string_view line) {
    const std::size_t tab = line.find('\t');
    if (found || tab == std::string_view::npos || line.substr(tab + 1) != name) return;
    const std::string_view head = line.substr(0, tab);
    const std::size_t first = head.find(' ');
    // When there is no first space, npos is carried over, so the one test below covers both. For
    // "100644 blob <id>" the spaces are at 6 and 11, which makes type the 4 characters from 7.
    const std::size_t second = first == std::string_view::npos ? first : head.find(' ', first + 1);
    if (second == std::string_view::npos) return;
    const std::string_view mode = head.substr(0, first);
    const std::string_view type = head.substr(first + 1, second - first - 1);
    const std::string_view id = head.substr(second + 1);
    // The mode shuts out symbolic links (120000), which git also lists as blobs.
    if ((mode == "100644" || mode == "100755") && type == "blob" && is_hex_id(id)) found = std::string(id);
  });
  return found;
}

}  // namespace vestrel::id
