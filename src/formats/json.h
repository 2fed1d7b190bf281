// The JSON Vestrel reads and writes: ledger records (one flat object per
// line) and the compile_commands.json of build systems. One reader for
// both; string values come back unescaped, other values as their JSON text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vestrel {

// Reads JSON values from the front of a text, one token at a time; every
// step skips the blanks before it. Strict: what is not well-formed JSON
// fails, and nesting deeper than any file of ours has is refused rather
// than recursed into.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  // Takes |c| if it comes next.
  bool take(char c);
  // The next character, or '\0' at the end.
  char peek();
  // Whether only blanks are left.
  bool at_end();
  // A string's value; a \u escape becomes UTF-8.
  bool string(std::string& out);
  // Any value, passed over.
  bool skip_value() { return skip_nested(1); }
  // Any value, kept as its JSON text.
  bool value_text(std::string& out);

 private:
  void skip_blanks();
  bool hex4(unsigned& code);
  bool digits();
  bool number();
  bool word(std::string_view w);
  bool skip_nested(int depth);

  std::string_view text_;
  std::size_t at_ = 0;
};

struct JsonField {
  std::string key;
  std::string value;  // a string's bytes, else the value's JSON text
  bool is_string = true;
};
using JsonRecord = std::vector<JsonField>;

// The object that makes up |text| (surrounding blanks allowed), or nothing
// when it is not one well-formed JSON object. Nested values are accepted
// and kept as text.
std::optional<JsonRecord> parse_json_record(std::string_view text);
// The same into |record|, whose strings are used again: many records read
// one after another allocate nothing for the fields they share. False (and
// |record| left unspecified) when |text| is not one.
bool parse_json_record(std::string_view text, JsonRecord& record);

// |text| as a JSON string, quotes included: \" \\ \n \t, \u00XX for the
// other control bytes and DEL, every other byte as it is.
std::string json_string(std::string_view text);
// The same, added to the end of |out|.
void append_json_string(std::string& out, std::string_view text);

// The record as one line of JSON, no spaces, members in their order.
std::string render_json_record(const JsonRecord& record);
// The same, added to the end of |out|.
void append_json_record(std::string& out, const JsonRecord& record);

// The value of |key|, or null.
const JsonField* find_field(const JsonRecord& record, std::string_view key);

}  // namespace vestrel
