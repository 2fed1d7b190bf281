/*
 * Reads JSON with a cursor that moves forward over the text, and writes flat records back without
 * spaces. parse_json_record() drives a JsonReader through braces, keys and colons; a string value
 * is unescaped, while another value is walked by skip_nested() to find its end and then copied as
 * text. The writers escape strings and put that kept text out unchanged, so no number is ever
 * converted. A string, number or nested value that fails may leave the cursor part way through it,
 * so callers give up on the whole text.
 */
#include "formats/json.h"

namespace vestrel {

namespace {

// Deeper nesting than a record or a compile database ever has.
constexpr int kDeepestNesting = 32;

// Splits the code into groups of six bits, highest first, behind a lead byte that tells the
// length: 0x20ac becomes e2 82 ac. string() has joined or refused surrogates before it calls this.
void append_utf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xc0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xe0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  }
}

}  // namespace

void JsonReader::skip_blanks() {
  while (at_ < text_.size() &&
         (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
    ++at_;
}

bool JsonReader::take(char c) {
  skip_blanks();
  if (at_ < text_.size() && text_[at_] == c) {
    ++at_;
    return true;
  }
  return false;
}

// A NUL byte in the text gives the same '\0' as the end does, so at_end() is what tells whether
// the text is used up.
char JsonReader::peek() {
  skip_blanks();
  return at_ < text_.size() ? text_[at_] : '\0';
}

bool JsonReader::at_end() {
  skip_blanks();
  return at_ == text_.size();
}

bool JsonReader::string(std::string& out) {
  if (!take('"')) return false;
  // Cleared only once the opening quote is there, then filled piece by piece: a failure further on
  // leaves part of the value in it.
  out.clear();
  while (at_ < text_.size()) {
    // The bytes up to the next quote, backslash or control byte, at once.
    std::size_t plain = at_;
    while (plain < text_.size() && text_[plain] != '"' && text_[plain] != '\\' &&
           static_cast<unsigned char>(text_[plain]) >= 0x20)
      ++plain;
    out.append(text_, at_, plain - at_);
    at_ = plain;
    if (at_ == text_.size()) return false;
    const char c = text_[at_++];
    if (c == '"') return true;
    if (c != '\\') return false;  // a control byte
    if (at_ == text_.size()) return false;
    switch (text_[at_++]) {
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
        if (code >= 0xd800 && code < 0xdc00) {
          unsigned low = 0;
          if (text_.substr(at_, 2) != "\\u") return false;
          at_ += 2;
          if (!hex4(low) || low < 0xdc00 || low >= 0xe000) return false;
          code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
        } else if (code >= 0xdc00 && code < 0xe000) {
          // A low surrogate with no high one before it stands for no character.
          return false;
        }
        append_utf8(out, code);
        break;
      }
      default:
        return false;
    }
  }
  return false;
}

bool JsonReader::value_text(std::string& out) {
  skip_blanks();
  // The blanks are skipped before this is noted, so that the kept text starts at the value itself.
  const std::size_t start = at_;
  if (!skip_value()) return false;
  out.assign(text_.substr(start, at_ - start));
  return true;
}

// Shifts four digits into |code|, which must be 0 on entry. The cursor never passes the end of the
// text, so the subtraction cannot wrap.
bool JsonReader::hex4(unsigned& code) {
  if (text_.size() - at_ < 4) return false;
  for (int i = 0; i < 4; ++i) {
    const char c = text_[at_++];
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      return false;
    code = code * 16 + digit;
  }
  return true;
}

bool JsonReader::digits() {
  const std::size_t start = at_;
  while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
  return at_ > start;
}

bool JsonReader::number() {
  if (at_ < text_.size() && text_[at_] == '-') ++at_;
  // Nothing is read after a leading 0: of 01 only the 0 is taken, and the 1 then fails where the
  // caller wants a comma, a bracket or the end.
  if (at_ < text_.size() && text_[at_] == '0') {
    ++at_;
  } else if (!digits()) {
    return false;
  }
  if (at_ < text_.size() && text_[at_] == '.') {
    ++at_;
    if (!digits()) return false;
  }
  if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
    ++at_;
    if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
    if (!digits()) return false;
  }
  return true;
}

bool JsonReader::word(std::string_view w) {
  if (text_.substr(at_, w.size()) != w) return false;
  at_ += w.size();
  return true;
}

// |depth| counts the value itself, from 1: a number inside 31 arrays is at depth 32 and passes,
// inside 32 arrays it is refused. The limit bounds the call stack whatever the text holds.
bool JsonReader::skip_nested(int depth) {
  if (depth > kDeepestNesting) return false;
  std::string ignored;
  switch (peek()) {
    case '"':
      return string(ignored);
    case '{':
      take('{');
      if (take('}')) return true;
      do {
        // After a comma another key is required, so a trailing comma fails here.
        if (!string(ignored) || !take(':') || !skip_nested(depth + 1)) return false;
      } while (take(','));
      return take('}');
    case '[':
      take('[');
      if (take(']')) return true;
      do {
        if (!skip_nested(depth + 1)) return false;
      } while (take(','));
      return take(']');
    case 't':
      return word("true");
    case 'f':
      return word("false");
    case 'n':
      return word("null");
    default:
      // The '\0' of an ended text and any stray character land here too, and fail for want of a
      // digit.
      return number();
  }
}

std::optional<JsonRecord> parse_json_record(std::string_view text) {
  JsonRecord record;
  if (!parse_json_record(text, record)) return std::nullopt;
  return record;
}

bool parse_json_record(std::string_view text, JsonRecord& record) {
  JsonReader parser(text);
  std::size_t count = 0;
  if (!parser.take('{')) return false;
  if (!parser.take('}')) {
    do {
      // Grows the record only past the fields it already had; the others are overwritten in place,
      // which keeps their strings' storage. The reference below is taken after the growth, which
      // may move the fields.
      if (count == record.size()) record.emplace_back();
      JsonField& field = record[count++];
      if (!parser.string(field.key) || !parser.take(':')) return false;
      field.is_string = parser.peek() == '"';
      if (!(field.is_string ? parser.string(field.value) : parser.value_text(field.value))) return false;
    } while (parser.take(','));
    if (!parser.take('}')) return false;
  }
  if (!parser.at_end()) return false;
  // Drops fields left from an earlier, longer record.
  record.resize(count);
  return true;
}

std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += '"';
  std::size_t at = 0;
  while (at < text.size()) {
    // The bytes written as they are, at once.
    std::size_t plain = at;
    while (plain < text.size() && text[plain] != '"' && text[plain] != '\\' &&
           static_cast<unsigned char>(text[plain]) >= 0x20 && static_cast<unsigned char>(text[plain]) != 0x7f)
      ++plain;
    out.append(text, at, plain - at);
    at = plain;
    if (at == text.size()) break;
    const char c = text[at++];
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += "\\u00";
      out += kDigits[byte >> 4];
      out += kDigits[byte & 0xf];
    }
  }
  out += '"';
}

std::string render_json_record(const JsonRecord& record) {
  std::string out;
  append_json_record(out, record);
  return out;
}

void append_json_record(std::string& out, const JsonRecord& record) {
  out += '{';
  bool first = true;
  for (const JsonField& field : record) {
    if (!first) out += ',';
    first = false;
    append_json_string(out, field.key);
    out += ':';
    // A value that is not a string goes out unescaped, so whoever fills the field must put
    // well-formed JSON text in it.
    if (field.is_string)
      append_json_string(out, field.value);
    else
      out += field.value;
  }
  out += '}';
}

// Repeated keys are all kept by the parser, and the first one wins here. The pointer is into
// |record| and lasts only until its fields are moved or removed.
const JsonField* find_field(const JsonRecord& record, std::string_view key) {
  for (const JsonField& field : record)
    if (field.key == key) return &field;
  return nullptr;
}

}  // namespace vestrel
