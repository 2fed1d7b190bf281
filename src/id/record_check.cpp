/*
 * Compares a record first with the mark's text fields, then with the file's bytes, adding a line
 * for each difference. A field that is missing or not of the expected kind is passed over, not
 * reported.
 */
#include "id/record_check.h"

#include "formats/sha256.h"

namespace vestrel::id {

namespace {

std::string quoted(const std::string& value) {
  return json_string(value);
}

// Whether |cut|, a value cut to fit and ending in "...", is |whole|'s start.
bool cut_from(std::string_view cut, std::string_view whole) {
  constexpr std::string_view kCut = "...";
  // A shorter value ending in "..." was not cut and is taken literally. For a cut one, the text
  // before the dots must start |whole|.
  if (cut.size() < kLongestWrittenMarkValue || cut.substr(cut.size() - kCut.size()) != kCut) return false;
  const std::string_view kept = cut.substr(0, cut.size() - kCut.size());
  return whole.substr(0, kept.size()) == kept;
}

// The mark cuts long values to its room, a record to fit its line: the part
// both kept must agree.
bool agrees(std::string_view record_value, std::string_view mark_value) {
  return record_value == mark_value || cut_from(mark_value, record_value) ||
         cut_from(record_value, mark_value);
}

}  // namespace

std::vector<std::string> record_disagreements(const JsonRecord& record, const Mark* mark,
                                              std::string_view file_bytes) {
  std::vector<std::string> out;
  if (mark != nullptr) {
    const std::pair<const char*, const std::string*> fields[] = {
        {"target", &mark->target}, {"config", &mark->config}, {"user", &mark->user}};
    for (const auto& [key, value] : fields) {
      const JsonField* field = find_field(record, key);
      if (field != nullptr && field->is_string && !agrees(field->value, *value))
        out.push_back(std::string(key) + ": " + quoted(field->value) + " in the record, " + quoted(*value) +
                      " in the mark");
    }
  }
  const JsonField* size = find_field(record, "size");
  // The size must be a JSON number; without one the hash is not compared, and what the mark
  // contradicted is still returned.
  if (size == nullptr || size->is_string) return out;
  // Compared as decimal text. Returning here also spares hashing a file whose length already
  // differs.
  if (size->value != std::to_string(file_bytes.size())) return out;
  const JsonField* sha = find_field(record, "sha256");
  if (sha != nullptr && sha->is_string) {
    const std::string actual = sha256_hex(file_bytes);
    // An exact text comparison, so the recorded digest must use the same letter case as
    // sha256_hex.
    if (sha->value != actual)
      out.push_back("sha256: " + quoted(sha->value) + " in the record, " + quoted(actual) + " of the file");
  }
  return out;
}

}  // namespace vestrel::id
