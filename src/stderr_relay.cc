// SPDX-License-Identifier: GPL-2.0-or-later
#include "stderr_relay.h"

#include <unistd.h>

#include <cerrno>

#include "descriptors.h"
#include "streams.h"

namespace {

// What a tool held open on its standard error after its end is read this
// far to see whether its end comes: more than a pipe holds, so that only a
// writer that goes on is taken for a process that holds it.
constexpr std::size_t kHeldOpenProbe = 1 << 20;

}  // namespace

void MessageRelay::take() {
  ssize_t n;
  do {
    n = read(from, piece, sizeof piece);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
  if (n <= 0) {
    closeIfOpen(from);
    return;
  }
  start = 0;
  size = static_cast<std::size_t>(n);
}

void MessageRelay::give() {
  // A piece is at most PIPE_BUF bytes, which a pipe that reports room takes
  // whole without blocking.
  const ssize_t n = writeSomeToStandardError(piece + start, size);
  if (n > 0) {
    start += static_cast<std::size_t>(n);
    size -= static_cast<std::size_t>(n);
    return;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
    return;
  size = 0;
}

bool MessageRelay::discardToEnd() {
  size = 0;
  // The source is read here without a wait: a writer that holds it open
  // and says nothing must not hold us.
  if (from != -1 && !makeNonBlocking(from)) return false;
  for (std::size_t read = 0; from != -1; read += sizeof piece) {
    if (read >= kHeldOpenProbe) return false;
    ssize_t n;
    do {
      n = ::read(from, piece, sizeof piece);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (n <= 0) closeIfOpen(from);
  }
  return true;
}

void MessageRelay::drop() { size = 0; }

void MessageRelay::closeSource() {
  size = 0;
  closeIfOpen(from);
}
