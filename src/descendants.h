// SPDX-License-Identifier: GPL-2.0-or-later
#ifndef KELVARO_DESCENDANTS_H_
#define KELVARO_DESCENDANTS_H_

#include <sys/types.h>

#include <cstddef>

// What a tool leaves running outside its process group: a helper it started
// with setsid, say. The program is the subreaper of all its tools start
// (reapWhatToolsLeave), so each such process becomes the program's child
// once its parent is gone, and stays one until the program reaps it: its
// pid cannot pass to another process meanwhile, and ending it by pid is
// safe. Since one tool runs at a time and what it leaves is ended before
// the next starts, every child of the program but the running tool is a
// descendant of that tool, or one left behind before, which is not waited
// for again. The children the program has before its first tool are not
// the tools': the caller that started the program may have had children,
// which became the program's. Their orphans come to it too, and a child
// that started before the tool did is not the tool's either. Everything
// here is async-signal-safe and allocates nothing.

/// Notes the children the program has now, before any tool has started,
/// as none of the tools'. Call it at start-up.
void noteEarlierChildren();

/// The time since boot in the clock ticks processStart counts, cut down to
/// a whole tick: a process started from now on started at this value or
/// later. False when the clock cannot be read. Called as a tool starts,
/// never from a signal's handler: it asks sysconf the length of a tick.
bool ticksSinceBoot(unsigned long long& now);

/// When the process `pid` started, in clock ticks since boot, as the kernel
/// counts it (/proc/PID/stat); false when that cannot be read.
bool processStart(pid_t pid, unsigned long long& start);

/// Sends `signal` (0: none) to every child of the program but `tool` (the
/// running tool's pid, or -1) that started at `since` or later, the tool's
/// start, and was not left behind before, and reaps those of them that
/// have ended. The number of them still there. A process whose parent is
/// still alive is not the program's child yet, and is found once it is.
std::size_t signalStrayChildren(pid_t tool, unsigned long long since,
                                int signal);

/// Reaps what has ended of the children signalStrayChildren would signal,
/// and of those left behind before; the number of the first still there.
std::size_t reapStrayChildren(pid_t tool, unsigned long long since);

/// Notes every child that signalStrayChildren would signal as left behind,
/// and `tool` too unless it is -1, so that later runs neither signal nor
/// wait for them; writes the pids of those outside the process group
/// `group` to `pids`, up to `most` of them, and returns how many it wrote.
std::size_t leaveStrayChildrenBehind(pid_t tool, unsigned long long since,
                                     pid_t group, pid_t* pids,
                                     std::size_t most);

#endif  // KELVARO_DESCENDANTS_H_
