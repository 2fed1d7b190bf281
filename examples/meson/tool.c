/* A program of the same project that is not stamped. */
#include <stdio.h>

int main(void) {
  printf("tool (not stamped)\n");
  return 0;
}
