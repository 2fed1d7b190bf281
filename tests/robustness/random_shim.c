/* Preloaded into vestrel by the randomness tests. VESTREL_RANDOM chooses what
 * the system's randomness gives: "zeros" or "ones" fill every request with
 * 0x00 or 0xFF bytes; "urandom" fails getentropy() and getrandom() but leaves
 * /dev/urandom, as on a kernel without the system call; "none" fails any open
 * of /dev/urandom too, as on a system with no source of randomness at all. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

static const char* mode(void) {
  const char* m = getenv("VESTREL_RANDOM");
  return m != NULL ? m : "";
}

static int fill(void* buffer, size_t length) {
  if (strcmp(mode(), "zeros") == 0) return memset(buffer, 0x00, length), 0;
  if (strcmp(mode(), "ones") == 0) return memset(buffer, 0xFF, length), 0;
  errno = ENOSYS;
  return -1;
}

int getentropy(void* buffer, size_t length) {
  return fill(buffer, length);
}

ssize_t getrandom(void* buffer, size_t length, unsigned int flags) {
  (void)flags;
  return fill(buffer, length) == 0 ? (ssize_t)length : -1;
}

typedef int (*open_function)(const char*, int, ...);

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t permissions = (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(args, int) : 0;
  va_end(args);
  if (strcmp(mode(), "none") == 0 && strcmp(path, "/dev/urandom") == 0) {
    errno = ENOENT;
    return -1;
  }
  const open_function next = (open_function)dlsym(RTLD_NEXT, "open");
  return next(path, flags, permissions);
}

/* The same call under its large-file name. */
int open64(const char* path, int flags, ...) __attribute__((alias("open")));
