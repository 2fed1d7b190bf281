/*
 * Turns errno codes into the system's wording and wraps them as kSystem errors.
 */
#include "os/result.h"

#include <cstring>

namespace vestrel::os {

std::string error_text(int code) {
  return std::strerror(code);
}

Error system_error(const std::string& subject, int code) {
  return Error{ErrorKind::kSystem, code, subject, error_text(code)};
}

}  // namespace vestrel::os
