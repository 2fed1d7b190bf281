// A ledger record: one flat JSON object per line. Only what the ledger
// needs of JSON: the object's members in their order, string values
// unescaped, any other value kept as its JSON text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vestrel::id {

struct JsonField {
  std::string key;
  std::string value;  // a string's bytes, else the value's JSON text
  bool is_string = true;
};
using JsonRecord = std::vector<JsonField>;

// The object that makes up |text| (surrounding blanks allowed), or nothing
// when it is not one well-formed JSON object. Nested values are accepted
// and kept as text; a \u escape becomes UTF-8.
std::optional<JsonRecord> parse_json_record(std::string_view text);

// |text| as a JSON string, quotes included: \" \\ \n \t, \u00XX for the
// other control bytes, every other byte as it is.
std::string json_string(std::string_view text);

// The record as one line of JSON, no spaces, members in their order.
std::string render_json_record(const JsonRecord& record);

// The value of |key|, or null.
const JsonField* find_field(const JsonRecord& record, std::string_view key);

}  // namespace vestrel::id
