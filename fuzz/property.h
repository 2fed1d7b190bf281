// The one way a fuzz target states a property of the code under test: a
// broken one prints what failed and aborts, which libFuzzer reports with
// the input that broke it.
#pragma once

#include <cstdio>
#include <cstdlib>

inline void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "property failed: %s\n", what);
    std::abort();
  }
}
