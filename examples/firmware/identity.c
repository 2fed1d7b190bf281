/* The one source that includes the stamped header. */
#include "identity.h"

#include "build_identity.h"

void firmware_guid(char out[18]) {
  static const unsigned char guid[8] = CODE_GUID;
  static const char digits[] = "0123456789abcdef";
  for (int i = 0; i < 8; i++) {
    out[2 * i] = digits[guid[i] >> 4];
    out[2 * i + 1] = digits[guid[i] & 15];
  }
  out[16] = '\n';
  out[17] = '\0';
}
