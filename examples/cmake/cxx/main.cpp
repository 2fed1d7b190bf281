/*
 * Writes the program's name, then the text identity_text() builds.
 */
#include <cstdio>

#include "identity.h"

int main() {
  std::fputs("stamp_cxx\n", stdout);
  std::fputs(identity_text().c_str(), stdout);
  return 0;
}
