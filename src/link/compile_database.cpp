/*
 * Reads a compilation database in one forward pass, filling one entry per object, and gives up on
 * the whole text at the first malformed piece rather than returning part of it. An entry's command
 * line comes from its argument list when it has one; otherwise split_shell_words cuts its command
 * string into words.
 */
#include "link/compile_database.h"

#include "formats/json.h"

namespace vestrel::link {

std::optional<std::vector<CompileEntry>> parse_compile_database(std::string_view json) {
  JsonReader in(json);
  std::vector<CompileEntry> entries;
  if (!in.take('[')) return std::nullopt;
  if (in.take(']')) return in.at_end() ? std::optional(entries) : std::nullopt;
  do {
    if (!in.take('{')) return std::nullopt;
    CompileEntry entry;
    std::string command;
    bool has_arguments = false;
    if (!in.take('}')) {
      do {
        std::string key;
        if (!in.string(key) || !in.take(':')) return std::nullopt;
        std::string* target = key == "directory" ? &entry.directory
                              : key == "file"    ? &entry.file
                              : key == "output"  ? &entry.output
                              : key == "command" ? &command
                                                 : nullptr;
        // A known key whose value is not a string falls through to skip_value(), so it leaves the
        // field empty instead of failing the parse.
        if (target != nullptr && in.peek() == '"') {
          if (!in.string(*target)) return std::nullopt;
        } else if (key == "arguments" && in.peek() == '[') {
          in.take('[');
          // Set even for an empty list, so that "arguments": [] still takes precedence over
          // "command".
          has_arguments = true;
          if (!in.take(']')) {
            do {
              std::string arg;
              if (!in.string(arg)) return std::nullopt;
              entry.arguments.push_back(std::move(arg));
            } while (in.take(','));
            if (!in.take(']')) return std::nullopt;
          }
        } else if (!in.skip_value()) {
          return std::nullopt;
        }
      } while (in.take(','));
      if (!in.take('}')) return std::nullopt;
    }
    // This waits for the end of the object because the two members may come in either order.
    if (!has_arguments && !command.empty()) {
      std::optional<std::vector<std::string>> words = split_shell_words(command);
      if (!words) return std::nullopt;
      entry.arguments = std::move(*words);
    }
    entries.push_back(std::move(entry));
  } while (in.take(','));
  // Text after the closing bracket makes the whole database invalid.
  if (!in.take(']') || !in.at_end()) return std::nullopt;
  return entries;
}

std::optional<std::vector<std::string>> split_shell_words(std::string_view command) {
  std::vector<std::string> words;
  std::string current;
  // Tells an empty word from no word: '' sets it without adding a character, so a quoted empty
  // argument survives, while a run of blanks yields nothing.
  bool started = false;
  for (std::size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (c == '\'') {
      const std::size_t end = command.find('\'', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      // Quoted text joins the word in progress: a'b c'd is the single word "ab cd".
      current.append(command.substr(i + 1, end - i - 1));
      started = true;
      i = end;
    } else if (c == '"') {
      started = true;
      for (++i;; ++i) {
        if (i >= command.size()) return std::nullopt;
        const char d = command[i];
        if (d == '"') break;
        if (d == '\\' && i + 1 < command.size() &&
            (command[i + 1] == '"' || command[i + 1] == '\\' || command[i + 1] == '$' ||
             command[i + 1] == '`')) {
          current += command[++i];
        } else if (d == '\\' && i + 1 < command.size() && command[i + 1] == '\n') {
          // A backslash and line end inside double quotes vanish together. Before other characters
          // not listed above, the backslash is kept.
          ++i;
        } else {
          current += d;
        }
      }
    } else if (c == '\\') {
      if (i + 1 >= command.size()) return std::nullopt;
      // An escaped line end adds nothing and starts no word, yet does not end one either: "ab",
      // backslash, line end, "cd" gives "abcd".
      if (command[i + 1] != '\n') {
        current += command[i + 1];
        started = true;
      }
      ++i;
    } else if (c == ' ' || c == '\t' || c == '\n') {
      if (started) words.push_back(std::move(current));
      current.clear();
      started = false;
    } else {
      current += c;
      started = true;
    }
  }
  // The last word has no blank after it to push it.
  if (started) words.push_back(std::move(current));
  return words;
}

}  // namespace vestrel::link
