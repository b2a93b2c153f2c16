// SPDX-License-Identifier: GPL-2.0-or-later
#ifndef KELVARO_EARLY_END_H_
#define KELVARO_EARLY_END_H_

#include <string_view>

// The one way a run ends before its report: every stop comes here, and each
// first ends the process group of the tool then running (tool_group.h),
// which would otherwise outlive the run unseen. Then the stop says why, on
// the channel the run's output allows, leaves the output file as the kind
// of stop asks, and ends the process.

/// Prints "[ERROR] " and `message` as one line and ends the run with status
/// 1: the stop of a phase that cannot go on. The line goes to standard
/// output, after any lines still held, or to standard error in document
/// mode. Without a document, standard error also gets "kelvaro: error: "
/// and `message`, unless it is the same open file as standard output. An
/// output file still unfinished is removed, and its path left as it was;
/// the line then goes to standard error instead. The stop hook, when one is
/// set, runs once, just after the line has reached standard error, so that
/// the reason is said whatever becomes of what the hook writes. The
/// message's control bytes are escaped (withoutControlBytes).
[[noreturn]] void stopWithError(std::string_view message);

/// Ends the run with status 1 after the note "kelvaro: " `note` (none when
/// `note` is empty) on standard error, and nothing on standard output: for
/// a run whose output cannot be written. An output file still unfinished is
/// removed. What is still buffered for standard output is not written.
[[noreturn]] void stopWithNote(std::string_view note);

/// Ends the run as a failed write to standard output with `error` (an errno
/// value) does: a note on standard error unless it is EPIPE (the reader is
/// gone, as with SIGPIPE at its default), status 1.
[[noreturn]] void stopOnWriteError(int error);

/// Sets the function that stopWithError calls with its whole line first, to
/// write what the run must leave behind when it stops, such as a last
/// document (which it may put in place as the output file).
void setStopHook(void (*hook)(std::string_view line));

/// Has every early end close `fd` before the program ends: for a
/// descriptor held across calls that may stop the run, such as a checked
/// tool's, which must stay open until its run is over. At most four at a
/// time; forgetOnEarlyEnd takes it off once its holder closes it.
void closeOnEarlyEnd(int fd);
void forgetOnEarlyEnd(int fd);

/// Makes memory running out a stop like any other: stopWithError with
/// "out of memory", for which a reserve of memory set aside now is given
/// back first. No allocation ever throws and the run never aborts.
void stopWhenMemoryRunsOut();

/// For a signal that ends the program: ends the running tool's group with
/// `signal` passed on, removes an unfinished output file, and raises
/// `signal` again, whose action must be at its default by now.
/// Async-signal-safe, allocates nothing.
[[noreturn]] void endOnSignal(int signal);

#endif  // KELVARO_EARLY_END_H_
