// SPDX-License-Identifier: GPL-2.0-or-later
#include "streams.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <new>
#include <string>

namespace {

// Bytes std::cout and std::cerr gather before they write: lines are flushed
// one by one, so this only needs to hold a usual line.
constexpr std::size_t kStreamBufferSize = 4096;

// The room held lines keep for the next disk's lines once forgotten.
constexpr std::size_t kKeptHeldRoom = 65536;

bool documentMode = false;

// False while the last byte written to standard error, by a note or by a
// tool whose text was passed on, was not a newline.
bool standardErrorAtLineStart = true;

void noteWritten(int fd, const char* text, std::size_t size) {
  if (fd == STDERR_FILENO && size > 0)
    standardErrorAtLineStart = text[size - 1] == '\n';
}

// A stream buffer over a descriptor that writes with writeWhole. A failed
// write leaves its stream failed, errno saying why, as stdio would.
class DescriptorBuffer : public std::streambuf {
 public:
  explicit DescriptorBuffer(int descriptor) : fd(descriptor) {
    setp(space, space + sizeof space);
  }

 protected:
  int_type overflow(int_type c) override {
    if (!writeGathered()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof()))
      return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
  }

  int sync() override { return writeGathered() ? 0 : -1; }

  std::streamsize xsputn(const char* text, std::streamsize count) override {
    if (count < epptr() - pptr()) {
      std::memcpy(pptr(), text, static_cast<std::size_t>(count));
      pbump(static_cast<int>(count));
      return count;
    }
    if (!writeGathered()) return 0;
    return writeWhole(fd, text, static_cast<std::size_t>(count)) ? count : 0;
  }

 private:
  bool writeGathered() {
    const std::size_t size = static_cast<std::size_t>(pptr() - pbase());
    setp(space, space + sizeof space);
    return writeWhole(fd, space, size);
  }

  int fd;
  char space[kStreamBufferSize];
};

// The buffers of std::cout and std::cerr are never destroyed: the streams
// are flushed at exit, after every static object of ours is gone.
template <int fd>
DescriptorBuffer& descriptorBuffer() {
  alignas(
      DescriptorBuffer) static unsigned char storage[sizeof(DescriptorBuffer)];
  static DescriptorBuffer* const buffer = new (storage) DescriptorBuffer(fd);
  return *buffer;
}

// The lines held back: a stream buffer that keeps all it is given, in one
// text that is written out or forgotten whole.
class HeldLines : public std::streambuf {
 public:
  std::string text;

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof()))
      text += traits_type::to_char_type(c);
    return traits_type::not_eof(c);
  }

  std::streamsize xsputn(const char* bytes, std::streamsize count) override {
    text.append(bytes, static_cast<std::size_t>(count));
    return count;
  }
};

HeldLines& heldBuffer() {
  static HeldLines buffer;
  return buffer;
}

std::ostream& heldStream() {
  static std::ostream stream(&heldBuffer());
  return stream;
}

bool holding = false;

}  // namespace

void writeStandardStreamsDirectly() {
  std::cout.rdbuf(&descriptorBuffer<STDOUT_FILENO>());
  std::cerr.rdbuf(&descriptorBuffer<STDERR_FILENO>());
}

bool writeWhole(int fd, const char* text, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, text, size);
    if (n > 0) {
      noteWritten(fd, text, static_cast<std::size_t>(n));
      text += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd room = {fd, POLLOUT, 0};
      if (poll(&room, 1, -1) < 0 && errno != EINTR) return false;
      continue;
    }
    if (n == 0) errno = EIO;
    return false;
  }
  return true;
}

ssize_t writeSomeToStandardError(const char* text, std::size_t size) {
  const ssize_t n = write(STDERR_FILENO, text, size);
  if (n > 0) noteWritten(STDERR_FILENO, text, static_cast<std::size_t>(n));
  return n;
}

bool outputIsStandardError() {
  struct stat out;
  struct stat err;
  if (fstat(STDOUT_FILENO, &out) != 0 || fstat(STDERR_FILENO, &err) != 0)
    return false;
  return out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

void startStandardErrorLine() {
  if (!standardErrorAtLineStart) std::cerr << '\n';
  standardErrorAtLineStart = true;
}

void appendEscape(std::string& out, unsigned char byte) {
  constexpr const char* kHexDigits = "0123456789abcdef";
  switch (byte) {
    case '\r':
      out += "\\r";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\t':
      out += "\\t";
      return;
  }
  out += "\\x";
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0xf];
}

std::string withoutControlBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      out += c;
      continue;
    }
    appendEscape(out, byte);
  }
  return out;
}

void printNote(std::string_view note) {
  startStandardErrorLine();
  std::cerr << kNoteTag << withoutControlBytes(note) << std::endl;
  standardErrorAtLineStart = true;
}

void setDocumentOutput() { documentMode = true; }

bool documentOutput() { return documentMode; }

void holdLines() {
  assert(!holding && "lines are held already");
  holding = true;
}

bool linesHeld() { return holding; }

std::ostream& lineStream() { return holding ? heldStream() : std::cout; }

std::string_view heldLines() { return heldBuffer().text; }

void dropHeldLines() {
  holding = false;
  // The room of a usual disk's lines is kept for the next disk; that of a
  // long one goes back.
  std::string& text = heldBuffer().text;
  if (text.capacity() > kKeptHeldRoom)
    std::string().swap(text);
  else
    text.clear();
}
