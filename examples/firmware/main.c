/* Prints the build's GUID through semihosting (a debugger or QEMU's
   -semihosting shows it) and stops. */
#include "identity.h"

static int semihost(int operation, const void* argument) {
  register int r0 __asm__("r0") = operation;
  register const void* r1 __asm__("r1") = argument;
  __asm__ volatile("bkpt 0xab" : "+r"(r0) : "r"(r1) : "memory");
  return r0;
}

int main(void) {
  char line[32] = "GUID ";
  firmware_guid(line + 5);
  semihost(0x04, line);                 /* SYS_WRITE0 */
  semihost(0x18, (const void*)0x20026); /* SYS_EXIT: application exit */
  return 0;
}
