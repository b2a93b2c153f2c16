// SPDX-License-Identifier: GPL-2.0-or-later
/* The floor: the least any program must do to run the same tools the same
 * way kelvaro does. It runs the same command lines, one at a time, and reads
 * and discards every line of their output:
 *   ./hwinfo --short --disk
 *   ./blkid '<path>'              for each listed disk named in the ignore
 *                                 file (that disk is then left out)
 *   ./smartctl --json -a '<path>' for each other listed disk
 * Paths are the text from index 2 of each hwinfo line holding "/dev/sd" up to
 * the first blank, tab, CR or LF; ignore entries are the text between the
 * last two colons of each ignoreDrives.conf line holding "/dev/sd".
 *
 * Built as "floor", every command line goes through popen/pclose, so the
 * system shell starts each tool, and the path is one single-quoted word with
 * each ' written as '\''. Built with -DSTART_DIRECTLY as "limit", each tool
 * is started with posix_spawn and a pipe, without a shell: the difference
 * between the two is what the shell costs per command. Prints nothing. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

struct paths {
  char** v;
  size_t n, cap;
};

static void push(struct paths* p, const char* s, size_t len) {
  if (p->n == p->cap) {
    p->cap = p->cap ? 2 * p->cap : 64;
    p->v = realloc(p->v, p->cap * sizeof *p->v);
    if (!p->v) exit(1);
  }
  p->v[p->n] = strndup(s, len);
  if (!p->v[p->n]) exit(1);
  p->n++;
}

/* Reads the stream to its end, discarding the lines; when keep is given,
 * keeps the device path of every line that holds "/dev/sd". */
static void drain(FILE* in, struct paths* keep) {
  char* line = NULL;
  size_t cap = 0;
  ssize_t len;
  while ((len = getline(&line, &cap, in)) > 0) {
    if (keep && len > 2 && memmem(line, (size_t)len, "/dev/sd", 7)) {
      size_t end = 2 + strcspn(line + 2, " \t\r\n");
      push(keep, line + 2, end - 2);
    }
  }
  free(line);
}

#ifdef START_DIRECTLY
static void run(const char* tool, const char* const* args, const char* path,
                struct paths* keep) {
  const char* argv[8];
  size_t argc = 0;
  argv[argc++] = tool;
  while (*args) argv[argc++] = *args++;
  if (path) argv[argc++] = path;
  argv[argc] = NULL;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) exit(1);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addclose(&fa, fds[1]);
  pid_t pid;
  if (posix_spawn(&pid, tool, &fa, NULL, (char* const*)argv, environ) != 0)
    exit(1);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  FILE* in = fdopen(fds[0], "r");
  if (!in) exit(1);
  drain(in, keep);
  fclose(in);
  int status;
  while (waitpid(pid, &status, 0) < 0) {
  }
}
#else
static void run(const char* tool, const char* const* args, const char* path,
                struct paths* keep) {
  size_t len = strlen(tool) + 1;
  for (const char* const* a = args; *a; a++) len += strlen(*a) + 1;
  if (path) len += 4 * strlen(path) + 3;
  char* cmd = malloc(len + 1);
  if (!cmd) exit(1);
  char* o = stpcpy(cmd, tool);
  for (const char* const* a = args; *a; a++) {
    *o++ = ' ';
    o = stpcpy(o, *a);
  }
  if (path) {
    *o++ = ' ';
    *o++ = '\'';
    for (const char* c = path; *c; c++) {
      if (*c == '\'')
        o = stpcpy(o, "'\\''");
      else
        *o++ = *c;
    }
    *o++ = '\'';
  }
  *o = '\0';
  FILE* in = popen(cmd, "re");
  if (!in) exit(1);
  drain(in, keep);
  pclose(in);
  free(cmd);
}
#endif

int main(void) {
  static const char* const kHwinfoArgs[] = {"--short", "--disk", NULL};
  static const char* const kBlkidArgs[] = {NULL};
  static const char* const kSmartctlArgs[] = {"--json", "-a", NULL};
  struct paths disks = {0};
  run("./hwinfo", kHwinfoArgs, NULL, &disks);

  FILE* conf = fopen("ignoreDrives.conf", "r");
  if (conf) {
    char* line = NULL;
    size_t cap = 0;
    ssize_t len;
    while ((len = getline(&line, &cap, conf)) > 0) {
      if (line[len - 1] == '\n') line[--len] = '\0';
      char* last = strrchr(line, ':');
      if (!last || !memmem(line, (size_t)len, "/dev/sd", 7)) continue;
      *last = '\0';
      char* prev = strrchr(line, ':');
      const char* entry = prev ? prev + 1 : line;
      for (size_t i = 0; i < disks.n;) {
        if (strcmp(disks.v[i], entry) == 0) {
          run("./blkid", kBlkidArgs, disks.v[i], NULL);
          free(disks.v[i]);
          memmove(disks.v + i, disks.v + i + 1,
                  (disks.n - i - 1) * sizeof *disks.v);
          disks.n--;
        } else {
          i++;
        }
      }
    }
    free(line);
    fclose(conf);
  }

  for (size_t i = 0; i < disks.n; i++)
    run("./smartctl", kSmartctlArgs, disks.v[i], NULL);
  for (size_t i = 0; i < disks.n; i++) free(disks.v[i]);
  free(disks.v);
  return 0;
}
