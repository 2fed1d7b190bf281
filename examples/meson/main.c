/*
 * Prints a title line, then the identity through print_identity().
 */
#include <stdio.h>

#include "identity.h"

int main(void) {
  printf("stamp (meson)\n");
  print_identity();
  return 0;
}
