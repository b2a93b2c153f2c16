// SPDX-License-Identifier: GPL-2.0-or-later
#ifndef KELVARO_TOOL_GROUP_H_
#define KELVARO_TOOL_GROUP_H_

#include <sys/types.h>

// The process group of the tool now running, where the run (Command) notes
// it and every way the run may end reaches it: an early end, or a signal
// that ends the program, ends that group first. Everything here is
// async-signal-safe and allocates nothing.

/// Notes `group` as the running tool's process group, and `started` as
/// when the tool started (ticksSinceBoot just before it): what it starts later
/// and leaves outside its group is ended with it.
void noteRunningTool(pid_t group, unsigned long long started);

/// Forgets the running tool's group: it ended, or is left behind and no
/// longer ours to end.
void forgetRunningTool();

/// Ends the process group of the tool now running, if any, and what the
/// tool left outside it (descendants.h): SIGTERM, a short grace, SIGKILL, a
/// short grace. Meanwhile the signals that end the program wait, and one
/// that comes cuts the first grace short. The first step of every early
/// end of the run (early_end.h).
void endRunningTool();

/// As endRunningTool, with `signal` in place of SIGTERM: a signal that ends
/// the program is passed on so.
void endRunningToolWith(int signal);

/// Reaps whatever of `group` has ended (its members are our children once
/// their parents are gone, since we reap what our tools leave); true once no
/// member is left.
bool reapGroup(pid_t group);

/// Sleeps `ms` milliseconds, or less when a signal comes.
void sleepMilliseconds(long ms);

#endif  // KELVARO_TOOL_GROUP_H_
