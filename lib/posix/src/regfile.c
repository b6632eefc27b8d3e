/*
 * Regular files only, never through a final symbolic link.
 */
#include "regfile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int RegularFileOpen(const char_t *_path, int _flags, mode_t _mode) {
  /* Non-blocking, so that a FIFO without a peer cannot hold the caller in
   * open(); the type is checked before anything is read or written. */
  int fd = open(_path, _flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, _mode);
  if (fd < 0) {
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  if ((_flags & O_NONBLOCK) == 0) {
    int status = fcntl(fd, F_GETFL);
    if (status == -1 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == -1) {
      close(fd);
      return -1;
    }
  }
  return fd;
}
