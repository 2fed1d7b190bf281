/* The only file that includes the build identity header: it is recompiled,
 * against a freshly stamped header, each time the program is linked, with
 * the program's own flags (FLAVOUR and include/flavour.h come from them). */
#include "identity.h"

#include <stdio.h>

#include "build_identity.h"
#include "flavour.h"

static const unsigned char kGuid[8] = CODE_GUID;

void print_identity(void) {
  printf("CODE_GUID ");
  for (size_t i = 0; i < sizeof kGuid; ++i) printf("%02X", kGuid[i]);
  printf("\nCOMPILE_TIME_DATE_STR %s\n", COMPILE_TIME_DATE_STR);
  printf("COMPILE_TIME_DATE_INT 0x%08lX\n", (unsigned long)COMPILE_TIME_DATE_INT);
  printf("USER_NAME %s\n", USER_NAME);
  printf("FLAVOUR %s %s\n", FLAVOUR, FLAVOUR_NOTE);
}
