// SPDX-License-Identifier: GPL-2.0-or-later
#ifndef KELVARO_LINE_BUFFER_H_
#define KELVARO_LINE_BUFFER_H_

#include <cstddef>
#include <string_view>

/// The lines of a byte stream that arrives in pieces: bytes go in at
/// space() (room() of them, after makeRoom()), added() counts them, and
/// nextLine() hands out each whole line as a command's output is read:
/// newline kept (the last line, at the end of the input, may have none),
/// and a NUL byte ends the line. Lines of any length are kept whole, in a
/// buffer that grows with malloc, so that a line too long for memory is a
/// failure of the read (ENOMEM) rather than the end of the run. One buffer
/// of a usual size is kept from one LineBuffer to the next, so that a run of
/// one tool after another does not allocate and free it each time.
class LineBuffer {
 public:
  LineBuffer() = default;
  ~LineBuffer();
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;

  /// The next whole line, or what is left at the end of the input; false
  /// when neither is there yet. `line` is valid until the next call.
  bool nextLine(std::string_view& line);
  /// Makes room for at least one more piece; false when memory ran out.
  bool makeRoom();
  char* space() { return buffer + end; }
  std::size_t room() const { return capacity - end; }
  /// `count` bytes were put at space(); 0 means the input has ended.
  void added(std::size_t count);
  bool atEnd() const { return ended; }

 private:
  // The bytes not yet handed out: buffer[start, end).
  char* buffer = nullptr;
  std::size_t capacity = 0;
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t scanned = 0;  // buffer[start, scanned) holds no newline
  // Where the first NUL byte of buffer[start, end) is; `end` when none.
  std::size_t nul = 0;
  bool ended = false;
};

#endif  // KELVARO_LINE_BUFFER_H_
