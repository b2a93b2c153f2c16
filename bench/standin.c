// SPDX-License-Identifier: GPL-2.0-or-later
/* Stand-in for hwinfo, blkid and smartctl in a benchmark working directory.
 * Each tool name (./hwinfo, ./blkid, ./smartctl) is a link to this program;
 * it ignores its arguments and copies the recorded output kept beside it
 * under its own name plus ".out" (./smartctl prints ./smartctl.out) to
 * standard output, so a tool costs one exec, one open and a few reads and
 * writes. Linked statically so that no dynamic loader runs. Started by
 * the descriptor of the file that was checked, as kelvaro starts a tool
 * as root, it may be told that descriptor's path as its name (valgrind
 * tracing children does so): the link in /proc then names the tool. */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  (void)argc;
  const char* name = argv[0];
  char linked[4096];
  if (strncmp(name, "/proc/", 6) == 0) {
    ssize_t len = readlink(name, linked, sizeof linked - 1);
    if (len < 0) return 2;
    linked[len] = '\0';
    name = linked;
  }
  char path[4096];
  if (snprintf(path, sizeof path, "%s.out", name) >= (int)sizeof path) return 2;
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
