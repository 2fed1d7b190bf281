/* Preloaded into vestrel by the interruption tests. The first time vestrel
 * writes to a file (any descriptor above 2) or renames one, as chosen by
 * VESTREL_STALL_AT ("write" or "rename"), this writes one byte to the
 * descriptor named by VESTREL_STALL_FD to tell the test, then waits for a
 * signal without doing the call, so the signal is certain to arrive with the
 * temporary file half done. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static int should_stall(const char* stage) {
  const char* at = getenv("VESTREL_STALL_AT");
  return at != NULL && strcmp(at, stage) == 0;
}

static void stall(void) {
  const char* fd_text = getenv("VESTREL_STALL_FD");
  const char ready = 'r';
  if (fd_text != NULL) {
    const int fd = atoi(fd_text);
    syscall(SYS_write, fd, &ready, 1);
    syscall(SYS_close, fd);
  }
  for (;;) pause();
}

ssize_t write(int fd, const void* data, size_t size) {
  if (fd > 2 && should_stall("write")) stall();
  return syscall(SYS_write, fd, data, size);
}

int renameat(int from_directory, const char* from, int to_directory, const char* to) {
  int (*real_renameat)(int, const char*, int, const char*);
  if (should_stall("rename")) stall();
  *(void**)&real_renameat = dlsym(RTLD_NEXT, "renameat");
  return real_renameat(from_directory, from, to_directory, to);
}

int rename(const char* from, const char* to) {
  int (*real_rename)(const char*, const char*);
  if (should_stall("rename")) stall();
  *(void**)&real_rename = dlsym(RTLD_NEXT, "rename");
  return real_rename(from, to);
}
