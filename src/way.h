// SPDX-License-Identifier: GPL-2.0-or-later
#ifndef KELVARO_WAY_H_
#define KELVARO_WAY_H_

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

// The way to a file as root walks it: one name at a time, never letting the
// system follow a link, judging each link on the way before it is followed.

/// The one user whose files root may trust.
inline constexpr uid_t kRoot = 0;

/// How the system opens a file to be read here: without waiting (a FIFO
/// would wait for a writer), without taking a terminal, and never for a
/// tool.
inline constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

/// Why root may not trust a file or directory with `status`: "owned by user
/// N", "writable by its group", "writable by others" or "writable by its
/// group and by others"; empty when root owns it and no one else may write
/// to it. The owner is looked at first.
std::string untrustedBecause(const struct stat& status);

/// The way to a file as root found it, by openWay. Owns `fd`: close it,
/// or keep it for as long as the file is used.
struct WayToFile {
  /// The file, open for reading when it is a regular file, else open only
  /// to be looked at (O_PATH); -1 when it could not be reached.
  int fd = -1;
  /// The errno value of what kept the file from being reached, when fd is
  /// -1 and no link on the way was to blame.
  int error = 0;
  /// Why root may not trust a link on the way, in words for a person; the
  /// way was not followed past it, and fd is -1.
  std::string problem;
  /// The file's real path, its status as fstat gave it on fd, and whether
  /// a link led to it.
  std::string path;
  struct stat status = {};
  bool linked = false;
  /// The directory that holds the file, its real path and its status.
  std::string directory;
  struct stat directoryStatus = {};
};

/// Follows `path` (relative to the working directory, or absolute) one name
/// at a time and opens the file it leads to. Each link on the way must be
/// owned by root and held by a directory no one else may write, and no
/// link may lead into /proc, whose links lead where their text does not
/// say; `subject` (`path` when empty) stands for the file in the words of
/// `problem`.
WayToFile openWay(const std::string& path, const std::string& subject = "");

#endif  // KELVARO_WAY_H_
