// SPDX-License-Identifier: GPL-2.0-or-later
#include "line_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Output is read in pieces of at most what the buffer has room for; it grows
// when less than this is left, by at least kGrowth.
constexpr std::size_t kLeastRoom = 16384;
constexpr std::size_t kGrowth = 65536;

// The buffer a LineBuffer kept for the next one, when it was no larger than
// kKeptCapacity; null when none is kept.
constexpr std::size_t kKeptCapacity = 262144;
char* keptBuffer = nullptr;
std::size_t keptCapacity = 0;

}  // namespace

LineBuffer::~LineBuffer() {
  if (buffer && !keptBuffer && capacity <= kKeptCapacity) {
    keptBuffer = buffer;
    keptCapacity = capacity;
    return;
  }
  std::free(buffer);
}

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
  line = std::string_view(buffer + start, std::min(stop, nul) - start);
  if (nul < stop) {
    const char* next =
        static_cast<const char*>(std::memchr(buffer + stop, '\0', end - stop));
    nul = next ? static_cast<std::size_t>(next - buffer) : end;
  }
  start = scanned = stop;
  return true;
}

bool LineBuffer::makeRoom() {
  if (!buffer && keptBuffer) {
    buffer = keptBuffer;
    capacity = keptCapacity;
    keptBuffer = nullptr;
  }
  if (start > 0) {  // keep the unfinished line at the front
    if (start < end) std::memmove(buffer, buffer + start, end - start);
    end -= start;
    scanned -= start;
    nul -= start;
    start = 0;
  }
  if (capacity - end >= kLeastRoom) return true;
  // realloc, not new: a line too long for memory is a read error, as
  // getline makes it, and does not end the run as out of memory.
  const std::size_t grown = std::max(capacity * 2, end + kGrowth);
  char* larger = static_cast<char*>(std::realloc(buffer, grown));
  if (!larger) return false;
  buffer = larger;
  capacity = grown;
  return true;
}

void LineBuffer::added(std::size_t count) {
  if (count == 0) ended = true;
  // A NUL byte ends its line: where the first is, is looked for once, as
  // the bytes come.
  if (nul == end && count > 0) {
    const char* found =
        static_cast<const char*>(std::memchr(buffer + end, '\0', count));
    nul = found ? static_cast<std::size_t>(found - buffer) : end + count;
  }
  end += count;
}
