/*
 * Prints a title, then calls print_identity(), declared here without a header.
 */
#include <cstdio>

void print_identity();

int main() {
  std::printf("stamp_cxx (meson)\n");
  print_identity();
  return 0;
}
