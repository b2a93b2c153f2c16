// SPDX-License-Identifier: GPL-2.0-or-later
#include "line_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Output is read in pieces of this size; a longer line grows the buffer.
constexpr std::size_t kReadSize = 65536;

}  // namespace

LineBuffer::~LineBuffer() { std::free(buffer); }

bool LineBuffer::nextLine(std::string_view& line) {
  const char* newline = static_cast<const char*>(
      scanned < end ? std::memchr(buffer + scanned, '\n', end - scanned)
                    : nullptr);
  if (!newline && !(ended && start < end)) {
    scanned = end;
    return false;
  }
  const std::size_t stop =
      newline ? static_cast<std::size_t>(newline - buffer) + 1 : end;
  const char* nul =
      static_cast<const char*>(std::memchr(buffer + start, '\0', stop - start));
  line = std::string_view(
      buffer + start,
      nul ? static_cast<std::size_t>(nul - (buffer + start)) : stop - start);
  start = scanned = stop;
  return true;
}

bool LineBuffer::makeRoom() {
  if (start > 0) {  // keep the unfinished line at the front
    std::memmove(buffer, buffer + start, end - start);
    end -= start;
    scanned -= start;
    start = 0;
  }
  if (capacity - end >= kReadSize) return true;
  // realloc, not new: a line too long for memory is a read error, as
  // getline makes it, and does not end the run as out of memory.
  const std::size_t grown = std::max(capacity * 2, end + kReadSize);
  char* larger = static_cast<char*>(std::realloc(buffer, grown));
  if (!larger) return false;
  buffer = larger;
  capacity = grown;
  return true;
}

void LineBuffer::added(std::size_t count) {
  if (count == 0) ended = true;
  end += count;
}
