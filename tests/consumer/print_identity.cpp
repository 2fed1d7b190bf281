// Prints the four identity values of the header it is compiled against.
#include <cstdio>

#include "build_identity.h"

namespace {
// Left unsized so that the macro's initializer sets the length: with [8], a shorter CODE_GUID
// would be padded with zeros and the assertion in main would still hold.
const unsigned char code_guid[] = CODE_GUID;
const char time_text[] = COMPILE_TIME_DATE_STR;
}  // namespace

int main() {
  static_assert(sizeof code_guid == 8, "CODE_GUID holds eight bytes");
  static_assert(sizeof time_text == 25, "COMPILE_TIME_DATE_STR holds 24 characters");
  // The %08lX below needs exactly an unsigned long, whatever integer type the macro has.
  const unsigned long stamp = static_cast<unsigned long>(COMPILE_TIME_DATE_INT);
  std::printf("CODE_GUID=");
  for (unsigned i = 0; i < sizeof code_guid; ++i) std::printf("%02X", code_guid[i]);
  std::printf("\nCOMPILE_TIME_DATE_STR=%s\n", time_text);
  std::printf("COMPILE_TIME_DATE_INT=%08lX\n", stamp);
  std::printf("USER_NAME=%s\n", USER_NAME);
  return 0;
}
