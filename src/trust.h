// SPDX-License-Identifier: GPL-2.0-or-later
#ifndef KELVARO_TRUST_H_
#define KELVARO_TRUST_H_

#include <sys/stat.h>

#include <string>

// Run as root, the program starts the tools of its working directory and
// reads its ignore file there: whoever may change any of them may run
// anything as root at the next run. So, as root, the working directory, each
// tool (its links, the file it resolves to and that file's directory) and
// the ignore file must be owned by root, and neither its group nor others
// may write them; a sticky bit is no exception. Run by anyone else, the
// program runs only what that user could run anyway, and nothing is looked
// at. The functions that end in "Problem" say what is wrong in words for a
// person, and decide nothing; the require* hooks stop the run.

/// Why root may not trust a file or directory with `status`: "owned by user
/// N", "writable by its group", "writable by others" or "writable by its
/// group and by others"; empty when root owns it and no one else may write
/// to it. The owner is looked at first.
std::string untrustedBecause(const struct stat& status);

/// What is wrong with the working directory for root, as the error says it
/// ("the working directory /x is writable by others: ..."); empty when
/// nothing is.
std::string workingDirectoryProblem();

/// What is wrong with the tool `tool` (a path such as "./smartctl") for
/// root: the link itself must be owned by root, and so must each link it
/// passes through, in a directory no one else may write; the file it
/// resolves to and that file's directory must also be written by no one
/// else. Empty when nothing is. REQUIRES: `tool` is there (toolProblem says
/// it is).
std::string toolTrustProblem(const char* tool);

/// What is wrong for root with the ignore file, opened with `status` as
/// fstat gave it; empty when nothing is.
std::string ignoreFileTrustProblem(const struct stat& status);

/// When the effective user is root, stops the run with an "[ERROR] " line
/// unless the working directory may be trusted. Call it before any tool.
void requireTrustedWorkingDirectory();

/// When the effective user is root, stops the run with an "[ERROR] " line
/// unless `tool` may be trusted; looks at each tool once per run. Call it
/// just before the tool is started.
void requireTrustedTool(const char* tool);

/// When the effective user is root, closes `fd` and stops the run with an
/// "[ERROR] " line unless the ignore file open on `fd`, with `status`, may
/// be trusted. Call it before anything is read from `fd`.
void requireTrustedIgnoreFile(int fd, const struct stat& status);

#endif  // KELVARO_TRUST_H_
