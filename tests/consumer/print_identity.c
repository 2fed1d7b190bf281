/* Prints the four identity values of the header it is compiled against. */
#include <stdio.h>

#include "build_identity.h"

static const unsigned char code_guid[8] = CODE_GUID;

int main(void) {
  int i;
  unsigned long stamp = (unsigned long)COMPILE_TIME_DATE_INT;
  printf("CODE_GUID=");
  for (i = 0; i < 8; ++i) printf("%02X", code_guid[i]);
  printf("\nCOMPILE_TIME_DATE_STR=%s\n", COMPILE_TIME_DATE_STR);
  printf("COMPILE_TIME_DATE_INT=%08lX\n", stamp);
  printf("USER_NAME=%s\n", USER_NAME);
  return 0;
}
