// SPDX-License-Identifier: GPL-2.0-or-later
#include "ending_set.h"

namespace {

// Keeps one process-wide signal set, stored at start-up, and compares it with the signals now
// pending.
sigset_t endingSet;
bool kept = false;

}  // namespace

void keepEndingSignals(const sigset_t& set) {
  endingSet = set;
  kept = true;
}

sigset_t endingSignals() {
  if (kept) return endingSet;
  sigset_t none;
  sigemptyset(&none);
  return none;
}

bool endingSignalWaits() {
  if (!kept) return false;
  sigset_t waiting;
  if (sigpending(&waiting) != 0) return false;
  // A signal must be in both sets: a pending SIGCHLD, which passOnEndingSignals leaves out, does
  // not count.
  for (int signal = 1; signal < NSIG; ++signal)
    if (sigismember(&endingSet, signal) == 1 &&
        sigismember(&waiting, signal) == 1)
      return true;
  return false;
}
