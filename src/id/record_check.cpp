#include "id/record_check.h"

#include "link/sha256.h"

namespace vestrel::id {

namespace {

std::string quoted(const std::string& value) {
  const std::string text = json_string(value);
  return text;
}

}  // namespace

std::vector<std::string> record_disagreements(const JsonRecord& record, const Mark* mark,
                                              std::string_view file_bytes, std::vector<std::string>& notes) {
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
  const std::string file_size = std::to_string(file_bytes.size());
  if (size->value != file_size) {
    notes.push_back("the file is " + file_size + " bytes, the recorded output " + size->value +
                    ": not the output as linked (stripped or copied?)");
    return out;
  }
  const JsonField* sha = find_field(record, "sha256");
  if (sha != nullptr && sha->is_string) {
    const std::string actual = link::sha256_hex(file_bytes);
    if (sha->value != actual)
      out.push_back("sha256: " + quoted(sha->value) + " in the record, " + quoted(actual) + " of the file");
  }
  return out;
}

}  // namespace vestrel::id
