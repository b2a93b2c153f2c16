// SPDX-License-Identifier: GPL-2.0-or-later
#include "descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace {

bool isClosed(int fd) { return fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

}  // namespace

bool openStandardDescriptors() {
  for (const int fd : {STDIN_FILENO, STDERR_FILENO}) {
    if (!isClosed(fd)) continue;
    // open() takes the lowest free descriptor, which may be a closed
    // standard output below `fd`: the copy is moved to `fd`, and standard
    // output stays closed.
    const int null = open("/dev/null", O_RDWR);
    if (null == -1) return false;
    if (null == fd) continue;
    const bool moved = dup2(null, fd) == fd;
    ::close(null);
    if (!moved) return false;
  }
  return true;
}

bool standardOutputIsOpen() { return !isClosed(STDOUT_FILENO); }

void closeIfOpen(int& fd) {
  if (fd == -1) return;
  ::close(fd);
  fd = -1;
}

bool makeNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags != -1 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}
