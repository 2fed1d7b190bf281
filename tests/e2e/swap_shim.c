/* Preloaded into vestrel by the attack tests. Just before the Nth call to
 * one file-system function (VESTREL_HOOK_CALL, VESTREL_HOOK_AT), this writes
 * one byte to the descriptor VESTREL_HOOK_TO and waits for one byte on
 * VESTREL_HOOK_FROM: meanwhile the test has the attacker swap names, so a
 * swap between any two steps is certain to happen, not left to luck. Only
 * vestrel itself is hooked, not a program that runs it (setpriv). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

static void hook(const char* call) {
  static long calls;
  const char* wanted = getenv("VESTREL_HOOK_CALL");
  const char* at = getenv("VESTREL_HOOK_AT");
  if (wanted == NULL || at == NULL || strcmp(wanted, call) != 0) return;
  if (strcmp(program_invocation_short_name, "vestrel") != 0) return;
  if (++calls != atol(at)) return;
  const int saved = errno;
  const int to = atoi(getenv("VESTREL_HOOK_TO"));
  const int from = atoi(getenv("VESTREL_HOOK_FROM"));
  char byte = 'h';
  syscall(SYS_write, to, &byte, 1);
  syscall(SYS_read, from, &byte, 1);
  errno = saved;
}

#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

static mode_t mode_of(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(args, int) : 0;
}

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  hook("openat");
  return REAL(open)(path, flags, mode);
}

int openat(int directory, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  hook("openat");
  return REAL(openat)(directory, path, flags, mode);
}

int fstatat(int directory, const char* path, struct stat* st, int flags) {
  hook("fstatat");
  return REAL(fstatat)(directory, path, st, flags);
}

int fstatat64(int directory, const char* path, struct stat64* st, int flags) {
  hook("fstatat");
  return REAL(fstatat64)(directory, path, st, flags);
}

ssize_t readlinkat(int directory, const char* path, char* buffer, size_t size) {
  hook("readlinkat");
  return REAL(readlinkat)(directory, path, buffer, size);
}

int faccessat(int directory, const char* path, int mode, int flags) {
  hook("faccessat");
  return REAL(faccessat)(directory, path, mode, flags);
}

int renameat(int from_directory, const char* from, int to_directory, const char* to) {
  hook("renameat");
  return REAL(renameat)(from_directory, from, to_directory, to);
}
