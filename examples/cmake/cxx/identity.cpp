// The only file that includes the build identity header: it is recompiled,
// against a freshly stamped header, each time the program is linked.
#include "identity.h"

#include <array>
#include <cstdint>
#include <cstdio>

#include "stamp.h"

namespace {
constexpr std::array<unsigned char, 8> kGuid = CODE_GUID;
constexpr std::uint32_t kTimeStamp = COMPILE_TIME_DATE_INT;
}  // namespace

std::string identity_text() {
  std::string text = "CODE_GUID ";
  char hex[3];
  for (unsigned char byte : kGuid) {
    std::snprintf(hex, sizeof hex, "%02X", byte);
    text += hex;
  }
  char stamp[11];
  std::snprintf(stamp, sizeof stamp, "0x%08lX", static_cast<unsigned long>(kTimeStamp));
  text += "\nCOMPILE_TIME_DATE_STR " COMPILE_TIME_DATE_STR "\nCOMPILE_TIME_DATE_INT ";
  text += stamp;
  text += "\nUSER_NAME " USER_NAME "\n";
  return text;
}
