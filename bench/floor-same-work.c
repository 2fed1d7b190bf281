/* The same system calls as a run of vestrel replacing an existing header,
 * in the same order, written in plain C the way a C program normally is (libc
 * linked dynamically, position-independent): the banner; the path walked one
 * directory at a time, each opened from the one before; fstatat on the
 * target, fstat on its directory, fstatat and faccessat (as the effective
 * user) on the target (its permissions are kept, a read-only one is
 * refused); the signal handlers that remove the temporary file; the
 * temporary file created exclusively in that directory; random bytes; the
 * clock and the local time; the password-database look-up of the effective
 * user; one write, fchown, fchmod, close and renameat, and the directory
 * closed. This is what the job costs at the least.
 *
 * Built with -DFLOOR_CAREFUL it is the careful program that does the job and
 * nothing more, by path: stat, open, rename; no walk, faccessat, fchown or
 * fchmod (it neither checks links nor keeps owner and permissions, nor
 * refuses a read-only target). */
#define _GNU_SOURCE
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static const char kBanner[] = "Vestrel 1.2.1 - build identity header generator\r\n";
static const char kHex[] = "0123456789ABCDEF";
static const char kDays[] = "SunMonTueWedThuFriSat";
static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";

static char* put(char* out, const char* text) {
  size_t n = strlen(text);
  memcpy(out, text, n);
  return out + n;
}

static char* put2(char* out, int value) {
  *out++ = (char)('0' + value / 10 % 10);
  *out++ = (char)('0' + value % 10);
  return out;
}

static char temporary[4200];
#ifndef FLOOR_CAREFUL
static int directory; /* where the temporary file is */
#endif

static void remove_temporary(int signal_number) {
#ifdef FLOOR_CAREFUL
  unlink(temporary);
#else
  unlinkat(directory, temporary, 0);
#endif
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

#ifndef FLOOR_CAREFUL
/* Opens the directory that holds the last name of |path|, one directory at
 * a time and never through a link, and points |leaf| at that name. */
static int walk(const char* path, const char** leaf) {
  char part[4200];
  const char* end;
  int fd = open(*path == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC), next;
  for (;;) {
    while (*path == '/') ++path;
    end = strchr(path, '/');
    if (end == NULL || fd < 0) {
      *leaf = path;
      return fd;
    }
    memcpy(part, path, (size_t)(end - path));
    part[end - path] = '\0';
    next = openat(fd, part, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(fd);
    fd = next;
    path = end;
  }
}
#endif

int main(int argc, char** argv) {
  unsigned char random[16];
  char header[1024 + 4096];
  struct stat st;
#ifndef FLOOR_CAREFUL
  struct stat lst, dst;
  const char* leaf;
#endif
  struct sigaction action;
  static const int kSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
  char name[512] = "Unknown";
  char buffer[2048];
  struct passwd entry, *found = NULL;
  struct tm tm;
  time_t now;
  unsigned long stamp;
  const char* slash;
  char* out = header;
  int i, fd, ok;

  if (write(1, kBanner, sizeof kBanner - 1) < 0) return 1;
  if (argc != 2 || strlen(argv[1]) > 4000) return 2;
#ifdef FLOOR_CAREFUL
  if (stat(argv[1], &st) != 0 || !S_ISREG(st.st_mode)) return 1;
  slash = strrchr(argv[1], '/');
  if (slash)
    snprintf(temporary, sizeof temporary, "%.*s/.vestrel-%d-0.tmp", (int)(slash - argv[1]), argv[1],
             (int)getpid());
  else
    snprintf(temporary, sizeof temporary, ".vestrel-%d-0.tmp", (int)getpid());
#else
  (void)slash;
  directory = walk(argv[1], &leaf);
  if (directory < 0) return 1;
  if (fstatat(directory, leaf, &lst, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(lst.st_mode)) return 1;
  if (fstat(directory, &dst) != 0) return 1; /* its owner, and whether it is sticky */
  if (fstatat(directory, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return 1;
  if (faccessat(directory, leaf, W_OK, AT_EACCESS) != 0) return 1;
  snprintf(temporary, sizeof temporary, ".vestrel-%d-0.tmp", (int)getpid());
#endif
  memset(&action, 0, sizeof action);
  action.sa_handler = remove_temporary;
  sigemptyset(&action.sa_mask);
  for (i = 0; i < 4; ++i) sigaction(kSignals[i], &action, NULL);
  action.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &action, NULL);
#ifdef FLOOR_CAREFUL
  fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
#else
  fd = openat(directory, temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
#endif
  if (fd < 0) return 1;

  if (getentropy(random, sizeof random) != 0) return 1;
  random[8] = (unsigned char)((random[8] & 0x3F) | 0x80);
  now = time(NULL);
  tzset();
  localtime_r(&now, &tm);
  if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found &&
      strlen(found->pw_name) < sizeof name)
    strcpy(name, found->pw_name);

  out = put(out, "/*\r\n * ");
  out = put(out, argv[1]);
  out = put(out,
            " \r\n * ================================================= \r\n"
            " * Generated by Vestrel - build identity, do not edit. \r\n*/\r\n\r\n"
            "#ifndef VESTREL_H\r\n#define VESTREL_H\r\n\r\n#define CODE_GUID {");
  for (i = 8; i < 16; ++i) {
    *out++ = '0';
    *out++ = 'x';
    *out++ = kHex[random[i] >> 4];
    *out++ = kHex[random[i] & 15];
    *out++ = i < 15 ? ',' : '}';
  }
  out = put(out, "\r\n#define COMPILE_TIME_DATE_STR \"");
  memcpy(out, kDays + 3 * tm.tm_wday, 3);
  out[3] = ' ';
  memcpy(out + 4, kMonths + 3 * tm.tm_mon, 3);
  out[7] = ' ';
  out = put2(out + 8, tm.tm_mday);
  *out++ = ' ';
  out = put2(out, tm.tm_hour);
  *out++ = ':';
  out = put2(out, tm.tm_min);
  *out++ = ':';
  out = put2(out, tm.tm_sec);
  *out++ = ' ';
  out += sprintf(out, "%4d", tm.tm_year + 1900);
  out = put(out, "\"\r\n#define COMPILE_TIME_DATE_INT 0x");
  stamp = (unsigned long)now & 0xFFFFFFFFul;
  for (i = 28; i >= 0; i -= 4) *out++ = kHex[(stamp >> i) & 15];
  out = put(out, "\r\n#define USER_NAME \"");
  out = put(out, name);
  out = put(out, "\"\r\n#endif\r\n");

  ok = write(fd, header, (size_t)(out - header)) == out - header;
#ifndef FLOOR_CAREFUL
  if (ok && fchown(fd, st.st_uid, st.st_gid) != 0) (void)fchown(fd, (uid_t)-1, st.st_gid);
  ok = ok && fchmod(fd, st.st_mode & 0777) == 0;
#endif
  ok = close(fd) == 0 && ok;
#ifdef FLOOR_CAREFUL
  ok = ok && rename(temporary, argv[1]) == 0;
  if (!ok) unlink(temporary);
#else
  ok = ok && renameat(directory, temporary, directory, leaf) == 0;
  if (!ok) unlinkat(directory, temporary, 0);
  close(directory);
#endif
  return ok ? 0 : 1;
}
