// SPDX-License-Identifier: GPL-2.0-or-later
#ifndef KELVARO_DESCRIPTORS_H_
#define KELVARO_DESCRIPTORS_H_

/// Puts /dev/null on descriptor 0 or 2 when it is closed. Call it first
/// thing: a descriptor left closed by whoever started the program would be
/// handed out by the next pipe or file it opens. A closed standard output is
/// left closed, for the caller to treat as the write error it is
/// (standardOutputIsOpen). False when /dev/null could not be opened.
bool openStandardDescriptors();

/// False when descriptor 1 is closed.
bool standardOutputIsOpen();

/// Closes `fd` unless it is -1, and sets it to -1.
void closeIfOpen(int& fd);

/// Sets O_NONBLOCK on `fd`; false, errno set, when that fails.
bool makeNonBlocking(int fd);

#endif  // KELVARO_DESCRIPTORS_H_
