// SPDX-License-Identifier: GPL-2.0-or-later
#include "tool_group.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <ctime>

#include "descendants.h"
#include "ending_set.h"

namespace {

// When a signal ends us, how long the tool's group gets to go after the
// signal is passed on, and again after SIGKILL: short, since whoever sent
// the signal may follow it with SIGKILL to us.
constexpr long kSignalGraceMs = 200;
constexpr long kSignalLookMs = 5;

// The process group of the tool now running, 0 when none, and when the
// tool started (ticksSinceBoot just before it), written first.
volatile sig_atomic_t runningGroup = 0;
volatile unsigned long long runningToolStart = 0;

// True once nothing is left of `group`, nor of what its tool, started at
// `since`, left outside it.
bool allGone(pid_t group, unsigned long long since) {
  const bool groupGone = reapGroup(group);
  return signalStrayChildren(group, since, 0) == 0 && groupGone;
}

// Sends `signal` to `group` and to what its tool left outside it, and
// waits up to `ms` for all of it to go; with `stopWhenSignalled`, no longer
// once a signal that ends the program waits. After SIGKILL, each stray
// child that turns up meanwhile (its parent just killed) gets it too.
bool signalAllAndWait(pid_t group, unsigned long long since, int signal,
                      long ms, bool stopWhenSignalled) {
  kill(-group, signal);
  signalStrayChildren(group, since, signal);
  for (long waited = 0;; waited += kSignalLookMs) {
    if (allGone(group, since)) return true;
    if (waited >= ms || (stopWhenSignalled && endingSignalWaits()))
      return false;
    sleepMilliseconds(kSignalLookMs);
    if (signal == SIGKILL) signalStrayChildren(group, since, SIGKILL);
  }
}

}  // namespace

void noteRunningTool(pid_t group, unsigned long long started) {
  runningToolStart = started;
  runningGroup = group;
}

void forgetRunningTool() { runningGroup = 0; }

void endRunningTool() { endRunningToolWith(SIGTERM); }

void endRunningToolWith(int signal) {
  const pid_t group = runningGroup;
  if (group <= 0) return;
  // Until SIGKILL has reached the group, a signal that ends us waits; one
  // that comes cuts the first grace short.
  const sigset_t ending = endingSignals();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &ending, &before);
  runningGroup = 0;
  const unsigned long long since = runningToolStart;
  if (!signalAllAndWait(group, since, signal, kSignalGraceMs, true))
    signalAllAndWait(group, since, SIGKILL, kSignalGraceMs, false);
  sigprocmask(SIG_SETMASK, &before, nullptr);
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
