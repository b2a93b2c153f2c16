// SPDX-License-Identifier: GPL-2.0-or-later
#ifndef KELVARO_ENDING_SIGNALS_H_
#define KELVARO_ENDING_SIGNALS_H_

#include <signal.h>

/// Makes each signal that ends the program at its default (SIGHUP, SIGINT,
/// SIGQUIT, SIGPIPE, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
/// SIGXCPU, SIGXFSZ), unless it is ignored, first end the process group of
/// the tool then running, which would not see it otherwise: the signal is
/// passed on, and a group not gone after a short grace gets SIGKILL. Then
/// the program ends as before.
void passOnEndingSignals();

/// The signals passOnEndingSignals passes on, as a set: blocked while a tool
/// starts, until its group is noted as running.
sigset_t endingSignals();

/// Makes the process the reaper of what its tools leave running once their
/// parents are gone, so that a group whose members have all ended is gone,
/// and not kept as zombies by an init that does not reap them: Command
/// tells a group's end by it. Call it at start-up.
void reapWhatToolsLeave();

#endif  // KELVARO_ENDING_SIGNALS_H_
