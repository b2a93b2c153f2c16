// SPDX-License-Identifier: GPL-2.0-or-later
#include "ending_signals.h"

#include <sys/prctl.h>

#include "early_end.h"

namespace {

// The signals that end the program at their default, which a tool in its
// own process group would otherwise not see (a terminal sends SIGINT to
// the foreground group only).
constexpr int kEndingSignals[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGPIPE,
                                  SIGTERM,   SIGUSR1, SIGUSR2, SIGALRM,
                                  SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ};

// The action is at its default again (SA_RESETHAND) when the early end
// raises the signal once more.
extern "C" void passOnAndEnd(int signal) { endOnSignal(signal); }

}  // namespace

void passOnEndingSignals() {
  for (const int signal : kEndingSignals) {
    struct sigaction current;
    if (sigaction(signal, nullptr, &current) != 0) continue;
    if (current.sa_handler == SIG_IGN) continue;  // the caller's choice
    struct sigaction action = {};
    action.sa_handler = passOnAndEnd;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigaction(signal, &action, nullptr);
  }
}

sigset_t endingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kEndingSignals) sigaddset(&set, signal);
  return set;
}

void reapWhatToolsLeave() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
