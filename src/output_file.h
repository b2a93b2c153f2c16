// SPDX-License-Identifier: GPL-2.0-or-later
#ifndef KELVARO_OUTPUT_FILE_H_
#define KELVARO_OUTPUT_FILE_H_

#include <string>

// The file that --output names, replaced whole: standard output goes to a
// new hidden file beside it, made for this run, until the run puts it in
// place with a rename, so that a reader of the path sees its old content or
// the whole new one, never a part. An early end removes the file. Each step
// returns the errno value of its failure, for its caller to stop on.

/// Makes the new file beside `path` and puts it on standard output, with
/// the mode any new file gets. 0, or the errno value of the failure; when
/// the file could not be made at all, outputFileUnfinished() is false.
int makeOutputFile(const std::string& path);

/// True while a file made by makeOutputFile is not yet in place.
bool outputFileUnfinished();

/// True once a file made by makeOutputFile was removed before it was put in
/// place: standard output is that removed file still, and a line for it
/// goes elsewhere.
bool outputFileDiscarded();

/// The path that makeOutputFile was given.
const std::string& outputFilePath();

/// What lies at `path` that the output may not replace, named by its kind
/// ("a character device", "a FIFO", "a symbolic link", ...): the rename
/// would put a regular file in place of anything else. Null for a regular
/// file, and for nothing there.
const char* kindInTheWay(const std::string& path);

/// Syncs the file made and renames it onto its path, then syncs the
/// directory and puts /dev/null on standard output, so that nothing more
/// reaches the file under its new name. 0, or the errno value of the sync
/// or rename that failed; the file is then still unfinished. REQUIRES:
/// outputFileUnfinished(), and std::cout flushed.
int putOutputFileInPlace();

/// Removes the file made while it is not yet in place, and forgets it, so
/// that its path keeps what it held. Nothing happens when none is.
void discardOutputFile();

/// As discardOutputFile, but async-signal-safe and allocating nothing, for
/// a signal that ends the run: the file goes, and is not forgotten.
void removeUnfinishedOutputFile();

#endif  // KELVARO_OUTPUT_FILE_H_
