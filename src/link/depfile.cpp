/*
 * Reads and extends Make-style dependency text by characters, without telling targets from
 * prerequisites. escape_for_depfile writes spaces, hashes and dollars in the form parse_depfile
 * undoes, so an appended path with those characters reads back unchanged.
 */
#include "link/depfile.h"

namespace vestrel::link {

std::vector<std::string> parse_depfile(std::string_view text) {
  std::vector<std::string> paths;
  std::string current;
  auto flush = [&] {
    if (current.empty()) return;
    // A target ends in ':' ("x.o:"); the colon is not part of the path.
    if (current.back() == ':') current.pop_back();
    // A colon standing alone, as in "x.o : a.h", is empty by now and is dropped.
    if (!current.empty()) paths.push_back(std::move(current));
    current.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      const char next = text[i + 1];
      if (next == '\n') {
        // A continued line also ends the current word, so a path cannot run across two lines.
        flush();
        ++i;
      } else if (next == '\r' && i + 2 < text.size() && text[i + 2] == '\n') {
        flush();
        i += 2;
      } else if (next == ' ' || next == '#') {
        current += next;
        ++i;
      } else {
        current += c;
      }
    } else if (c == '$' && i + 1 < text.size() && text[i + 1] == '$') {
      current += '$';
      ++i;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      flush();
    } else {
      current += c;
    }
  }
  flush();
  return paths;
}

std::string escape_for_depfile(std::string_view path) {
  std::string out;
  for (const char c : path) {
    if (c == ' ' || c == '#') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

std::string append_prerequisite(std::string_view text, std::string_view path) {
  std::string out(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  // "x.o: a.h" and its line end, given "b.h", become "x.o: a.h \" followed by " b.h". Line ends
  // are trimmed first because the backslash must continue the rule's own last line.
  out += " \\\n ";
  out += escape_for_depfile(path);
  out += '\n';
  return out;
}

}  // namespace vestrel::link
