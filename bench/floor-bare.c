/* The least a run can cost: create the file and write as many bytes as a
 * header holds. Nothing else. */
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  static char contents[385];
  int fd;
  if (argc != 2) return 2;
  memset(contents, 'x', sizeof contents);
  fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return 1;
  if (write(fd, contents, sizeof contents) != (ssize_t)sizeof contents) return 1;
  return close(fd) == 0 ? 0 : 1;
}
