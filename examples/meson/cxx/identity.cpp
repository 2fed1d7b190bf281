// The C++ program's identity source: the only file that includes its header.
#include <cstdio>

#include "build_identity.h"

void print_identity() {
  static const unsigned char guid[8] = CODE_GUID;
  std::printf("CODE_GUID ");
  for (unsigned char byte : guid) std::printf("%02X", byte);
  std::printf("\nCOMPILE_TIME_DATE_STR %s\nUSER_NAME %s\n", COMPILE_TIME_DATE_STR, USER_NAME);
}
