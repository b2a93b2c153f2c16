// SPDX-License-Identifier: GPL-2.0-or-later
#ifndef KELVARO_STREAMS_H_
#define KELVARO_STREAMS_H_

#include <sys/types.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

// Standard output and standard error as the program writes them: std::cout
// and std::cerr straight onto descriptors 1 and 2, where standard error's
// line stands, notes, the lines held back, and whether the run gives a
// document instead of the report. Nothing here ends the run: the callers
// decide what a failed write means.

/// What every note on standard error begins with.
inline constexpr std::string_view kNoteTag = "kelvaro: ";

/// Makes std::cout and std::cerr write straight to descriptors 1 and 2, so
/// that a write that would block on a non-blocking descriptor (EAGAIN) waits
/// until the descriptor takes it and goes on, losing nothing, and so that
/// printNote knows where standard error's line stands. Call it at start-up.
void writeStandardStreamsDirectly();

/// Writes all of `text` to `fd`, waiting while a non-blocking descriptor is
/// full. False on any other failure, errno saying why.
bool writeWhole(int fd, const char* text, std::size_t size);

/// One write(2) of at most `size` bytes of `text` to standard error, as a
/// tool's text is passed on: its result, errno set as write sets it. What it
/// wrote counts for where printNote's next note starts.
ssize_t writeSomeToStandardError(const char* text, std::size_t size);

/// True when standard output and standard error are one open file, as for a
/// terminal or `2>&1`: a line written to both would then show twice.
bool outputIsStandardError();

/// Before a line of our own on standard error: ends the line that a tool's
/// text passed on left open.
void startStandardErrorLine();

/// Appends to `out` how a message shows `byte`, one a line would not show as
/// itself: \r, \n, \t, or \xNN.
void appendEscape(std::string& out, unsigned char byte);

/// `text` with each byte below the blank, and DEL, written as appendEscape
/// writes it: a message never holds a raw control byte, whatever a path or
/// a tool put in it, so it stays one line and forges none.
std::string withoutControlBytes(std::string_view text);

/// Writes "kelvaro: " and `note` as one line on standard error, its control
/// bytes escaped (withoutControlBytes): a word for the person reading,
/// which never changes standard output. The note starts
/// a line of its own: when the text before it on standard error (a tool's,
/// passed on) did not end with a newline, one is written first.
void printNote(std::string_view note);

/// Puts the run in document mode, once, at start-up, for --json and
/// --prometheus alike: from then on the report's lines are not written, and
/// the one document is.
void setDocumentOutput();

/// True once setDocumentOutput has been called.
bool documentOutput();

/// From holdLines until dropHeldLines (or releaseHeldLines, output.h),
/// lineStream() keeps what is
/// written to it back, in memory, instead of writing it to standard output;
/// std::cout itself is left as it is. REQUIRES: lines are not held already.
void holdLines();
bool linesHeld();
/// Where a line of the report goes: std::cout, or the lines held back.
std::ostream& lineStream();
/// The lines held back so far; valid until lines are held again.
std::string_view heldLines();
/// Forgets the lines held back, and holds no more.
void dropHeldLines();

#endif  // KELVARO_STREAMS_H_
