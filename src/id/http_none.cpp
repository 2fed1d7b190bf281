/*
 * Refuses HTTP: available() is false and get() returns only an error text.
 */
#include "id/http.h"

namespace vestrel::id::http {

bool available() {
  return false;
}

HttpResult get(const std::string&, long) {
  HttpResult result;
  result.error = "built without HTTP support";
  return result;
}

}  // namespace vestrel::id::http
