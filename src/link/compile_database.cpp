#include "link/compile_database.h"

namespace vestrel::link {

namespace {

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  void skip_space() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
      ++pos_;
  }
  bool eat(char c) {
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool peek(char c) {
    skip_space();
    return pos_ < text_.size() && text_[pos_] == c;
  }
  bool at_end() {
    skip_space();
    return pos_ == text_.size();
  }

  bool string(std::string& out) {
    out.clear();
    if (!eat('"')) return false;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= text_.size()) return false;
      const char e = text_[pos_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          unsigned code = 0;
          if (!hex4(code)) return false;
          if (code >= 0xD800 && code < 0xDC00) {
            unsigned low = 0;
            if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') return false;
            pos_ += 2;
            if (!hex4(low) || low < 0xDC00 || low >= 0xE000) return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          }
          utf8(code, out);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  // Skips any value.
  bool skip_value() {
    skip_space();
    if (pos_ >= text_.size()) return false;
    const char c = text_[pos_];
    std::string ignored;
    if (c == '"') return string(ignored);
    if (c == '[' || c == '{') {
      const bool object = c == '{';
      ++pos_;
      if (eat(object ? '}' : ']')) return true;
      do {
        if (object && !(string(ignored) && eat(':'))) return false;
        if (!skip_value()) return false;
      } while (eat(','));
      return eat(object ? '}' : ']');
    }
    const std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != '}' && text_[pos_] != ']' &&
           text_[pos_] != ' ' && text_[pos_] != '\n' && text_[pos_] != '\r' && text_[pos_] != '\t')
      ++pos_;
    return pos_ > start;
  }

 private:
  bool hex4(unsigned& code) {
    if (pos_ + 4 > text_.size()) return false;
    for (int i = 0; i < 4; ++i) {
      const char h = text_[pos_++];
      code <<= 4;
      if (h >= '0' && h <= '9')
        code |= static_cast<unsigned>(h - '0');
      else if (h >= 'a' && h <= 'f')
        code |= static_cast<unsigned>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F')
        code |= static_cast<unsigned>(h - 'A' + 10);
      else
        return false;
    }
    return true;
  }
  static void utf8(unsigned code, std::string& out) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<std::vector<CompileEntry>> parse_compile_database(std::string_view json) {
  JsonReader in(json);
  std::vector<CompileEntry> entries;
  if (!in.eat('[')) return std::nullopt;
  if (in.eat(']')) return in.at_end() ? std::optional(entries) : std::nullopt;
  do {
    if (!in.eat('{')) return std::nullopt;
    CompileEntry entry;
    std::string command;
    bool has_arguments = false;
    if (!in.eat('}')) {
      do {
        std::string key;
        if (!in.string(key) || !in.eat(':')) return std::nullopt;
        std::string* target = key == "directory" ? &entry.directory
                              : key == "file"    ? &entry.file
                              : key == "output"  ? &entry.output
                              : key == "command" ? &command
                                                 : nullptr;
        if (target != nullptr && in.peek('"')) {
          if (!in.string(*target)) return std::nullopt;
        } else if (key == "arguments" && in.peek('[')) {
          in.eat('[');
          has_arguments = true;
          if (!in.eat(']')) {
            do {
              std::string arg;
              if (!in.string(arg)) return std::nullopt;
              entry.arguments.push_back(std::move(arg));
            } while (in.eat(','));
            if (!in.eat(']')) return std::nullopt;
          }
        } else if (!in.skip_value()) {
          return std::nullopt;
        }
      } while (in.eat(','));
      if (!in.eat('}')) return std::nullopt;
    }
    if (!has_arguments && !command.empty()) {
      std::optional<std::vector<std::string>> words = split_shell_words(command);
      if (!words) return std::nullopt;
      entry.arguments = std::move(*words);
    }
    entries.push_back(std::move(entry));
  } while (in.eat(','));
  if (!in.eat(']') || !in.at_end()) return std::nullopt;
  return entries;
}

std::optional<std::vector<std::string>> split_shell_words(std::string_view command) {
  std::vector<std::string> words;
  std::string current;
  bool started = false;
  for (std::size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (c == '\'') {
      const std::size_t end = command.find('\'', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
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
          ++i;
        } else {
          current += d;
        }
      }
    } else if (c == '\\') {
      if (i + 1 >= command.size()) return std::nullopt;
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
  if (started) words.push_back(std::move(current));
  return words;
}

}  // namespace vestrel::link
