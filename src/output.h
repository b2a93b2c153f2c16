// SPDX-License-Identifier: GPL-2.0-or-later
#ifndef KELVARO_OUTPUT_H_
#define KELVARO_OUTPUT_H_

#include <iostream>
#include <string>
#include <string_view>

#include "early_end.h"
#include "streams.h"

// What the phases write: the report's lines, the document, the output file
// put in place, and the texts that name a value in a message. With
// streams.h (notes, document mode, lines held back) and early_end.h (the
// stops), which it includes, it is all a phase needs to write.

/// Ends the run at once if standard output has failed: a report that could
/// not be written whole must not end with status 0. A broken pipe ends it
/// without a word (the reader is gone, as with SIGPIPE at its default); any
/// other error is named on standard error. Either way the status is 1 and no
/// further tool starts.
void checkStandardOutput();

/// Writes one line made of `parts` to standard output, flushes it, and ends
/// the run if that failed; while lines are held, keeps it back instead.
/// Every line of the report goes through here. Writes nothing when the run
/// gives a document instead.
template <typename... Parts>
void printLine(const Parts&... parts) {
  if (documentOutput()) return;
  (lineStream() << ... << parts) << std::endl;
  checkStandardOutput();
}

/// Writes `text`, the run's document, to standard output, flushes it, and
/// ends the run if that failed.
void printDocument(std::string_view text);

/// Sends standard output to a new file in the directory of `path`, made for
/// this run, until commitOutputFile renames it onto `path` (output_file.h).
/// When the file cannot be made, ends the run, before any tool starts.
/// `path` must be a regular file or nothing: anything else (a device, a
/// FIFO, a directory, a socket, a symbolic link) stops the run with an
/// "[ERROR] " line that names it and its kind, and is left as it is.
/// Called once, at start-up.
void openOutputFile(const std::string& path);

/// Flushes and syncs the file that openOutputFile made and renames it onto
/// its path. A failure removes the file, leaves the path as it was and ends
/// the run as a write error does; a path that is no longer a regular file
/// or nothing stops the run as openOutputFile does. Nothing happens when no
/// file is open.
void commitOutputFile();

/// Writes the lines held since holdLines (streams.h) out as one piece,
/// checks the write, and holds no more; nothing when none are held.
void releaseHeldLines();

/// `text` in double quotes, with every byte that is not printable ASCII, the
/// quote and the backslash written as an escape (\r, \t, \n, \", \\, \xNN),
/// so that a note shows exactly what a value holds.
std::string visiblyQuoted(std::string_view text);

/// `text` as it is when every byte of it is printable ASCII other than the
/// blank, the quote and the backslash (a path, a device node), else
/// visiblyQuoted(text): a message then names it on one line, unambiguously.
std::string visiblyQuotedIfNeeded(std::string_view text);

#endif  // KELVARO_OUTPUT_H_
