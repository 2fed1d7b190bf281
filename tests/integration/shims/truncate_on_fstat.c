/* Preloaded into vestrel-id: the file named by TRUNCATE_ON_FSTAT is cut to
   half its size just after the program asks its size, as if another process
   truncated it while it is read. Says so on standard error. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static void cut(int fd, long long size, int regular) {
  const char* target = getenv("TRUNCATE_ON_FSTAT");
  if (target == NULL || !regular) return;
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n < 0) return;
  path[n] = '\0';
  if (strcmp(path, target) != 0) return;
  if (truncate(path, size / 2) == 0) fprintf(stderr, "shim: cut %s to %lld bytes\n", path, size / 2);
}

int fstat(int fd, struct stat* st) {
  static int (*real)(int, struct stat*);
  if (real == NULL) real = (int (*)(int, struct stat*))dlsym(RTLD_NEXT, "fstat");
  const int r = real(fd, st);
  if (r == 0) cut(fd, (long long)st->st_size, S_ISREG(st->st_mode));
  return r;
}

int fstat64(int fd, struct stat64* st) {
  static int (*real)(int, struct stat64*);
  if (real == NULL) real = (int (*)(int, struct stat64*))dlsym(RTLD_NEXT, "fstat64");
  const int r = real(fd, st);
  if (r == 0) cut(fd, (long long)st->st_size, S_ISREG(st->st_mode));
  return r;
}
