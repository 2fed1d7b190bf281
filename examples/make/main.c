/*
 * Names the program and its build tool, then calls print_identity().
 */
#include <stdio.h>

#include "identity.h"

int main(void) {
  printf("stamp (make)\n");
  print_identity();
  return 0;
}
