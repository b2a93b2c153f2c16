// SPDX-License-Identifier: GPL-2.0-or-later
#include "ending_signals.h"

#include <sys/prctl.h>

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "descendants.h"
#include "early_end.h"
#include "ending_set.h"

namespace {

// The signals whose default action is not to end the process: to ignore
// it (SIGCHLD, SIGURG, SIGWINCH), to stop it, or to let it go on; and
// SIGKILL, which no handler sees. Every other signal, the real-time ones
// and those that dump core included, ends the program at its default, and
// a tool in its own process group would not see it (a terminal sends
// SIGINT to the foreground group only).
constexpr int kSignalsThatDoNotEnd[] = {SIGCHLD,  SIGCONT, SIGURG,
                                        SIGWINCH, SIGSTOP, SIGTSTP,
                                        SIGTTIN,  SIGTTOU, SIGKILL};

// A stack of the handler's own, so that it can still end the tool when the
// program's stack has overflowed (SIGSEGV).
constexpr std::size_t kHandlerStackSize = 1 << 16;
alignas(16) char handlerStack[kHandlerStackSize];

bool doesNotEnd(int signal) {
  return std::find(std::begin(kSignalsThatDoNotEnd),
                   std::end(kSignalsThatDoNotEnd),
                   signal) != std::end(kSignalsThatDoNotEnd);
}

// The action is at its default again (SA_RESETHAND) when the early end
// raises the signal once more.
extern "C" void passOnAndEnd(int signal) { endOnSignal(signal); }

}  // namespace

void passOnEndingSignals() {
  sigset_t endingSet;
  sigemptyset(&endingSet);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (doesNotEnd(signal)) continue;
    // The C library keeps a few real-time signals for itself, and refuses
    // them here.
    struct sigaction current;
    if (sigaction(signal, nullptr, &current) != 0) continue;
    // An ignored signal is the caller's choice; a handler already there (a
    // sanitizer's, say) is not ours to replace.
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL)
      continue;
    sigaddset(&endingSet, signal);
  }
  stack_t stack = {};
  stack.ss_sp = handlerStack;
  stack.ss_size = sizeof handlerStack;
  const bool ownStack = sigaltstack(&stack, nullptr) == 0;
  // While the handler works, every signal that ends the program waits: a
  // second one must not end it before SIGKILL has reached the tool.
  struct sigaction action = {};
  action.sa_handler = passOnAndEnd;
  action.sa_mask = endingSet;
  action.sa_flags = SA_RESETHAND | (ownStack ? SA_ONSTACK : 0);
  keepEndingSignals(endingSet);
  for (int signal = 1; signal < NSIG; ++signal)
    if (sigismember(&endingSet, signal) == 1)
      sigaction(signal, &action, nullptr);
}

void reapWhatToolsLeave() {
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  noteEarlierChildren();
}
