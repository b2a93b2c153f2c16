// SPDX-License-Identifier: GPL-2.0-or-later
#include "tool_group.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <ctime>

namespace {

// When a signal ends us, how long the tool's group gets to go after the
// signal is passed on, and again after SIGKILL: short, since whoever sent
// the signal may follow it with SIGKILL to us.
constexpr long kSignalGraceMs = 200;
constexpr long kSignalLookMs = 5;

// The process group of the tool now running, 0 when none.
volatile sig_atomic_t runningGroup = 0;

// Sends `signal` to `group` and waits up to `ms` for the group to go.
bool signalGroupAndWait(pid_t group, int signal, long ms) {
  if (kill(-group, signal) == -1 && errno == ESRCH) return true;
  for (long waited = 0;; waited += kSignalLookMs) {
    if (reapGroup(group)) return true;
    if (waited >= ms) return false;
    sleepMilliseconds(kSignalLookMs);
  }
}

}  // namespace

void noteRunningTool(pid_t group) { runningGroup = group; }

void forgetRunningTool() { runningGroup = 0; }

void endRunningTool() { endRunningToolWith(SIGTERM); }

void endRunningToolWith(int signal) {
  const pid_t group = runningGroup;
  if (group <= 0) return;
  runningGroup = 0;
  if (!signalGroupAndWait(group, signal, kSignalGraceMs))
    signalGroupAndWait(group, SIGKILL, kSignalGraceMs);
}

bool reapGroup(pid_t group) {
  int status;
  while (waitpid(-group, &status, WNOHANG) > 0) {
  }
  return kill(-group, 0) == -1 && errno == ESRCH;
}

void sleepMilliseconds(long ms) {
  timespec pause = {0, ms * 1'000'000};
  nanosleep(&pause, nullptr);
}
