// SPDX-License-Identifier: GPL-2.0-or-later
#ifndef KELVARO_OUTPUT_H_
#define KELVARO_OUTPUT_H_

#include <sys/types.h>

#include <cstddef>
#include <iostream>
#include <string>
#include <string_view>

/// Ends the run at once if standard output has failed: a report that could
/// not be written whole must not end with status 0. A broken pipe ends it
/// without a word (the reader is gone, as with SIGPIPE at its default); any
/// other error is named on standard error. Either way the status is 1 and no
/// further tool starts.
void checkStandardOutput();

/// Ends the run as a failed write to standard output with `error` (an errno
/// value) does: a word on standard error unless it is EPIPE, status 1.
[[noreturn]] void stopOnWriteError(int error);

/// True once setJsonOutput has been called.
bool jsonOutput();

/// Writes one line made of `parts` to standard output, flushes it, and ends
/// the run if that failed. Every line the program prints goes through here.
/// Writes nothing when the run gives a JSON document instead.
template <typename... Parts>
void printLine(const Parts&... parts) {
  if (jsonOutput()) return;
  (std::cout << ... << parts) << std::endl;
  checkStandardOutput();
}

/// Puts the run in JSON document mode, once, at start-up: from then on
/// printLine writes nothing, stopWithError writes its line on standard error,
/// and printDocument writes the document.
void setJsonOutput();

/// Writes `text`, the run's JSON document, to standard output, flushes it,
/// and ends the run if that failed.
void printDocument(std::string_view text);

/// Sends standard output to a new file in the directory of `path`, made for
/// this run, until commitOutputFile renames it onto `path`: a reader of
/// `path` sees its old content or the whole new one, never a part. When the
/// file cannot be made, ends the run as a write error does, before any
/// tool starts. Called once, at start-up.
void openOutputFile(const std::string& path);

/// Removes the file openOutputFile made while it is not yet in place, and
/// nothing else: for a signal that ends the run, so that no hidden file is
/// left beside the output. Allocates nothing and is async-signal-safe.
void removeUnfinishedOutputFile();

/// Flushes and syncs the file that openOutputFile made and renames it onto
/// its path. A failure removes the file, leaves the path as it was and ends
/// the run as a write error does. Nothing happens when no file is open.
void commitOutputFile();

/// Sets the function that stopWithError calls with its message first, to
/// write what the run must leave behind when it stops, such as a last
/// document (which it may commit with commitOutputFile).
void setStopHook(void (*hook)(std::string_view message));

/// Prints "[ERROR] " and `message` as one line and ends the run with
/// status 1: the one way a run stops early. The line goes to standard output,
/// after any lines still held, or to standard error in JSON document mode.
/// Without JSON, standard error also gets "kelvaro: error: " and `message`,
/// unless it is the same open file as standard output.
/// An output file still open is removed, and its path left as it was; the
/// line then goes to standard error as well.
[[noreturn]] void stopWithError(std::string_view message);

/// From holdLines until releaseHeldLines or dropHeldLines, what printLine
/// writes is kept back instead of reaching standard output, so that lines
/// whose source may still prove untrustworthy (a tool that then runs past
/// its time limit) can be withdrawn. releaseHeldLines writes them out as one
/// piece and checks the write; dropHeldLines forgets them. REQUIRES: lines
/// are not already held.
void holdLines();
void releaseHeldLines();
void dropHeldLines();

/// Installs the handler that ends the run when memory runs out: it writes
/// "[ERROR] out of memory" without allocating, and exits with status 1, so
/// no allocation ever throws and the run never aborts.
void stopWhenMemoryRunsOut();

/// Writes "kelvaro: " and `note` as one line on standard error: a word for
/// the person reading, which never changes standard output. The note starts
/// a line of its own: when the text before it on standard error (a tool's,
/// passed on) did not end with a newline, one is written first.
void printNote(std::string_view note);

/// Makes std::cout and std::cerr write straight to descriptors 1 and 2, so
/// that a write that would block on a non-blocking descriptor (EAGAIN) waits
/// until the descriptor takes it and goes on, losing nothing, and so that
/// printNote knows where standard error's line stands. Call it at start-up.
void writeStandardStreamsDirectly();

/// One write(2) of at most `size` bytes of `text` to standard error, as a
/// tool's text is passed on: its result, errno set as write sets it. What it
/// wrote counts for where printNote's next note starts.
ssize_t writeSomeToStandardError(const char* text, std::size_t size);

/// Registers `hook`, run first by every early end of the run: stopWithError,
/// a write error and memory running out, before anything is written. It
/// must not allocate. One hook at a time; null for none.
void runFirstAtEarlyEnd(void (*hook)());

/// `text` in double quotes, with every byte that is not printable ASCII, the
/// quote and the backslash written as an escape (\r, \t, \n, \", \\, \xNN),
/// so that a note shows exactly what a value holds.
std::string visiblyQuoted(std::string_view text);

/// `text` as it is when every byte of it is printable ASCII other than the
/// blank, the quote and the backslash (a path, a device node), else
/// visiblyQuoted(text): a message then names it on one line, unambiguously.
std::string visiblyQuotedIfNeeded(std::string_view text);

#endif  // KELVARO_OUTPUT_H_
