// SPDX-License-Identifier: GPL-2.0-or-later
#ifndef KELVARO_ENDING_SET_H_
#define KELVARO_ENDING_SET_H_

#include <signal.h>

// The signals whose handler ends the running tool before the program
// (ending_signals.h): blocked while a tool starts, until its group is noted
// as running, and while its group is being ended, so that none of them
// ends the program before SIGKILL has reached the group.

/// Keeps `set` as the signals that end the program. Called once, at
/// start-up, before any tool.
void keepEndingSignals(const sigset_t& set);

/// The set keepEndingSignals kept; empty before.
sigset_t endingSignals();

/// True while one of endingSignals() waits, blocked. Async-signal-safe.
bool endingSignalWaits();

#endif  // KELVARO_ENDING_SET_H_
