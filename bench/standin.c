// SPDX-License-Identifier: GPL-2.0-or-later
/* Stand-in for hwinfo, blkid and smartctl in a benchmark working directory.
 * Each tool name (./hwinfo, ./blkid, ./smartctl) is a link to this program;
 * it ignores its arguments and copies the recorded output kept beside it
 * under its own name plus ".out" (./smartctl prints ./smartctl.out) to
 * standard output, so a tool costs one exec, one open and a few reads and
 * writes. Linked statically so that no dynamic loader runs. */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  (void)argc;
  char path[4096];
  if (snprintf(path, sizeof path, "%s.out", argv[0]) >= (int)sizeof path)
    return 2;
  int fd = open(path, O_RDONLY);
  if (fd < 0) return 2;
  static char buf[1 << 16];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) {
    for (ssize_t off = 0; off < n;) {
      ssize_t w = write(STDOUT_FILENO, buf + off, (size_t)(n - off));
      if (w < 0) return 1;
      off += w;
    }
  }
  return n < 0 ? 1 : 0;
}
