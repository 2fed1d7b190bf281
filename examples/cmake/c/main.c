/*
 * Prints the program's name, then has print_identity() print the build identity.
 */
#include <stdio.h>

#include "identity.h"

int main(void) {
  printf("stamp_c\n");
  print_identity();
  return 0;
}
