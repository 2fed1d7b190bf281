// Shows that a program of this build's architecture ran: scripts/wine-run
// runs it first and lets the tests run only if this line comes out. A runner
// that starts nothing and still exits 0 prints nothing.
#include <cstdio>

namespace {

constexpr const char* built_for() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x64";
#elif defined(__i386__) || defined(_M_IX86)
  return "x86";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "arm64";
#else
  return sizeof(void*) == 4 ? "32-bit" : "64-bit";
#endif
}

}  // namespace

int main() {
  std::printf("vestrel-probe %s\n", built_for());
  return std::fflush(stdout) == 0 ? 0 : 1;
}
