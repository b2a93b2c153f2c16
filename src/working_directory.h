// SPDX-License-Identifier: GPL-2.0-or-later
#ifndef KELVARO_WORKING_DIRECTORY_H_
#define KELVARO_WORKING_DIRECTORY_H_

#include <string>

// The working directory holds what a run uses: the three tools, started by
// their relative names, and the ignore file. Here are its fixed names and
// how messages name the directory itself.

/// The file, in the working directory, that names the disks to leave out.
inline constexpr const char* kIgnoreFileName = "ignoreDrives.conf";

/// The working directory as a message names it: its absolute path (quoted
/// when it holds a byte a line would not show plainly), or a word in
/// parentheses on why it has none.
std::string workingDirectoryText();

/// The working directory's absolute path as it is, for the messages on
/// trust; "." when it cannot be had.
std::string workingDirectoryPath();

#endif  // KELVARO_WORKING_DIRECTORY_H_
