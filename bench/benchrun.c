// SPDX-License-Identifier: GPL-2.0-or-later
/* Runs programs alternately in one working directory and records, for every
 * run, what each program cost on its own.
 *
 *   benchrun DIR ROUNDS WARMUP NAME=PROGRAM...
 *
 * Each round runs every PROGRAM once (no arguments, standard input, output
 * and error on /dev/null, working directory DIR), in an order rotated by one
 * each round so that no program always follows the same one. The first
 * WARMUP rounds are marked as warm-up. Then each PROGRAM is run once more
 * under ptrace, stopped just before it exits, to read its own peak resident
 * set (VmHWM) while its memory still exists.
 *
 * One line per run on standard output, tab-separated:
 *   time NAME ROUND WARMUP WALL_NS OWN_CPU_NS ALL_CPU_NS MAXRSS_KB STATUS
 *   mem  NAME VMHWM_KB STATUS
 * WALL_NS is from just before the fork to just after the reap. OWN_CPU_NS is
 * the program's own user+sys CPU time, not its children's: it is read from
 * the process's CPU-time clock after it has ended but before it is reaped.
 * ALL_CPU_NS and MAXRSS_KB are from wait4, so they include the children the
 * program waited for (MAXRSS_KB is the largest of them all). */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long nowNs(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static void startChild(const char* program, int traced) {
  int devnull = open("/dev/null", O_RDWR);
  if (devnull < 0) _exit(126);
  dup2(devnull, STDIN_FILENO);
  dup2(devnull, STDOUT_FILENO);
  dup2(devnull, STDERR_FILENO);
  close(devnull);
  if (traced && ptrace(PTRACE_TRACEME, 0, NULL, NULL) != 0) _exit(126);
  execl(program, program, (char*)NULL);
  _exit(127);
}

static int timeOne(const char* name, const char* program, int round,
                   int warmup) {
  long long t0 = nowNs();
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) startChild(program, 0);
  siginfo_t info;
  while (waitid(P_PID, (id_t)pid, &info, WEXITED | WNOWAIT) != 0) {
  }
  long long own = -1;
  clockid_t clock;
  struct timespec cpu;
  if (clock_getcpuclockid(pid, &clock) == 0 && clock_gettime(clock, &cpu) == 0)
    own = (long long)cpu.tv_sec * 1000000000LL + cpu.tv_nsec;
  int status;
  struct rusage ru;
  while (wait4(pid, &status, 0, &ru) < 0) {
  }
  long long t1 = nowNs();
  long long all =
      ((long long)ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000000000LL +
      ((long long)ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1000;
  printf("time\t%s\t%d\t%d\t%lld\t%lld\t%lld\t%ld\t%d\n", name, round, warmup,
         t1 - t0, own, all, ru.ru_maxrss, status);
  return status;
}

static long readHwm(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
  FILE* f = fopen(path, "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  while (fgets(line, sizeof line, f))
    if (strncmp(line, "VmHWM:", 6) == 0) kb = strtol(line + 6, NULL, 10);
  fclose(f);
  return kb;
}

static void memoryOne(const char* name, const char* program) {
  pid_t pid = fork();
  if (pid < 0) return;
  if (pid == 0) startChild(program, 1);
  long hwm = -1;
  int status, first = 1;
  for (;;) {
    if (waitpid(pid, &status, 0) < 0) continue;
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (!WIFSTOPPED(status)) continue;
    int sig = WSTOPSIG(status);
    if (first) {
      /* Stopped by its exec: ask to be stopped again just before it exits. */
      first = 0;
      ptrace(PTRACE_SETOPTIONS, pid, NULL,
             (void*)(long)(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL));
      sig = 0;
    } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      hwm = readHwm(pid);
      sig = 0;
    } else if (sig == SIGTRAP) {
      sig = 0;
    }
    ptrace(PTRACE_CONT, pid, NULL, (void*)(long)sig);
  }
  printf("mem\t%s\t%ld\t%d\n", name, hwm, status);
}

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: %s DIR ROUNDS WARMUP NAME=PROGRAM...\n", argv[0]);
    return 2;
  }
  if (chdir(argv[1]) != 0) {
    perror(argv[1]);
    return 2;
  }
  int rounds = atoi(argv[2]), warmup = atoi(argv[3]);
  int n = argc - 4;
  char** names = calloc((size_t)n, sizeof *names);
  char** programs = calloc((size_t)n, sizeof *programs);
  if (!names || !programs) return 1;
  for (int i = 0; i < n; i++) {
    names[i] = strdup(argv[4 + i]);
    char* eq = strchr(names[i], '=');
    if (!eq) {
      fprintf(stderr, "%s: want NAME=PROGRAM\n", argv[4 + i]);
      return 2;
    }
    *eq = '\0';
    programs[i] = eq + 1;
  }
  setvbuf(stdout, NULL, _IOLBF, 0);
  for (int r = 0; r < warmup + rounds; r++)
    for (int k = 0; k < n; k++) {
      int i = (k + r) % n;
      timeOne(names[i], programs[i], r, r < warmup);
    }
  for (int i = 0; i < n; i++) memoryOne(names[i], programs[i]);
  return 0;
}
