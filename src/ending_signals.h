// SPDX-License-Identifier: GPL-2.0-or-later
#ifndef KELVARO_ENDING_SIGNALS_H_
#define KELVARO_ENDING_SIGNALS_H_

#include <signal.h>

/// Makes each signal whose default action ends the program (every signal
/// but SIGCHLD, SIGCONT, SIGURG, SIGWINCH, the four that stop it, and
/// SIGKILL: the real-time ones and those that dump core included), unless
/// it is ignored or has a handler already, first end the process group of
/// the tool then running, which would not see it otherwise, and what the
/// tool left outside its group: the signal is passed on, and what is not
/// gone after a short grace gets SIGKILL. The signals that end the program
/// wait meanwhile, and one that comes cuts the grace short. Then the output
/// file not yet in place is removed, and the program ends by the first
/// signal, as it would have. The handler runs on a stack of its own, so a
/// stack that overflowed still ends the tool.
/// The signals it passes on are kept as endingSignals() (ending_set.h).
void passOnEndingSignals();

/// Makes the process the reaper of what its tools leave running once their
/// parents are gone, so that a group whose members have all ended is gone,
/// and not kept as zombies by an init that does not reap them: Command
/// tells a group's end by it, and finds what a tool started outside its
/// group among the process's children (descendants.h). Call it at
/// start-up, before any tool.
void reapWhatToolsLeave();

#endif  // KELVARO_ENDING_SIGNALS_H_
