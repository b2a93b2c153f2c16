// SPDX-License-Identifier: GPL-2.0-or-later
#ifndef KELVARO_STDERR_RELAY_H_
#define KELVARO_STDERR_RELAY_H_

#include <limits.h>

#include <cstddef>

/// Passes on what a tool writes on its standard error to ours, one piece at
/// a time, without ever blocking: the owner polls source() for input while
/// wantsInput(), and standard error for room (POLLOUT) while pending().
/// Owns the source descriptor; take() is called only once poll has found it
/// readable or hung up, so that it never blocks.
class MessageRelay {
 public:
  MessageRelay() = default;
  ~MessageRelay() { closeSource(); }
  MessageRelay(const MessageRelay&) = delete;
  MessageRelay& operator=(const MessageRelay&) = delete;

  /// REQUIRES: no source yet.
  void adopt(int source) { from = source; }
  int source() const { return from; }
  bool wantsInput() const { return from != -1 && size == 0; }
  bool pending() const { return size > 0; }
  /// The source has ended and all it said was passed on.
  bool atEnd() const { return from == -1 && size == 0; }
  /// Reads one piece; closes the source at its end or on a read error.
  void take();
  /// Writes what standard error takes of the piece now. On a failure other
  /// than a full descriptor the piece is lost, as it would have been had the
  /// tool written there itself.
  void give();
  /// Reads the source to its end, dropping what it reads and what was not
  /// passed on, and closes it there: true. False when something still holds
  /// it open: its end does not come within more than a pipe holds, or it
  /// has nothing to read now.
  bool discardToEnd();
  /// Drops the piece not yet passed on; reading goes on.
  void drop();
  /// Drops what was not passed on and closes the source.
  void closeSource();

 private:
  int from = -1;
  char piece[PIPE_BUF];
  std::size_t start = 0;
  std::size_t size = 0;
};

#endif  // KELVARO_STDERR_RELAY_H_
