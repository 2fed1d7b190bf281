#include "id/record_check.h"

#include "link/sha256.h"

namespace vestrel::id {

namespace {

std::string quoted(const std::string& value) {
  return json_string(value);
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
      if (field != nullptr && field->is_string && field->value != *value)
        out.push_back(std::string(key) + ": " + quoted(field->value) + " in the record, " + quoted(*value) +
                      " in the mark");
    }
  }
  const JsonField* size = find_field(record, "size");
  if (size == nullptr || size->is_string) return out;
  if (size->value != std::to_string(file_bytes.size())) return out;
  const JsonField* sha = find_field(record, "sha256");
  if (sha != nullptr && sha->is_string) {
    const std::string actual = link::sha256_hex(file_bytes);
    if (sha->value != actual)
      out.push_back("sha256: " + quoted(sha->value) + " in the record, " + quoted(actual) + " of the file");
  }
  return out;
}

}  // namespace vestrel::id
