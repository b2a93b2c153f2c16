// SPDX-License-Identifier: GPL-2.0-or-later
#include "output.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <string>

namespace {

constexpr std::string_view kErrorTag = "[ERROR] ";
constexpr const char* kNoteTag = "kelvaro: ";
constexpr std::string_view kOutOfMemory = "out of memory\n";
// What follows kNoteTag on standard error when a run stops.
constexpr std::string_view kErrorWord = "error: ";

bool documentMode = false;

// Where printLine's lines go while they are held; null while they are not.
std::streambuf* heldFrom = nullptr;

std::stringbuf& heldLines() {
  static std::stringbuf lines;
  return lines;
}

// True when standard output and standard error are one open file, as for a
// terminal or `2>&1`: a line written to both would then show twice.
bool outputIsStandardError() {
  struct stat out;
  struct stat err;
  if (fstat(STDOUT_FILENO, &out) != 0 || fstat(STDERR_FILENO, &err) != 0)
    return false;
  return out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

// Memory has run out: whatever was being read or built, the run cannot be
// trusted to go on. Nothing here may allocate, and nothing may throw, since
// an exception would need memory too.
void outOfMemory() {
  const int fd = documentMode ? STDERR_FILENO : STDOUT_FILENO;
  if (!documentMode && !heldFrom) std::fflush(stdout);
  // As stopWithError does, the text reaches standard error too.
  if (!documentMode && !outputIsStandardError()) {
    std::fflush(stderr);
    iovec note[] = {
        {const_cast<char*>(kNoteTag), std::strlen(kNoteTag)},
        {const_cast<char*>(kErrorWord.data()), kErrorWord.size()},
        {const_cast<char*>(kOutOfMemory.data()), kOutOfMemory.size()},
    };
    [[maybe_unused]] const ssize_t noted = writev(STDERR_FILENO, note, 3);
  }
  iovec parts[] = {
      {const_cast<char*>(kErrorTag.data()), kErrorTag.size()},
      {const_cast<char*>(kOutOfMemory.data()), kOutOfMemory.size()},
  };
  // A failed write changes nothing: the status still says the run stopped.
  [[maybe_unused]] const ssize_t written = writev(fd, parts, 2);
  std::_Exit(1);
}

}  // namespace

void checkStandardOutput() {
  if (std::cout) return;
  stopOnWriteError(errno);
}

void stopOnWriteError(int error) {
  if (error != EPIPE) {
    std::cerr << kNoteTag << "write error";
    if (error != 0) std::cerr << ": " << std::strerror(error);
    std::cerr << std::endl;
  }
  // _Exit: what is still buffered for standard output must not be written
  // out at exit, after the failure.
  std::_Exit(1);
}

bool jsonOutput() { return documentMode; }

void setJsonOutput() { documentMode = true; }

void printDocument(std::string_view text) {
  std::cout << text << std::flush;
  checkStandardOutput();
}

void stopWithError(std::string_view message) {
  if (documentMode) {
    std::cerr << kErrorTag << message << std::endl;
    std::exit(1);
  }
  // The person at the terminal sees why the run stopped even when the
  // report goes to a file or a pipe; standard error comes first, so that it
  // has the line also when standard output can no longer be written.
  if (!outputIsStandardError())
    std::cerr << kNoteTag << kErrorWord << message << std::endl;
  if (heldFrom) releaseHeldLines();
  printLine(kErrorTag, message);
  std::exit(1);
}

void holdLines() {
  assert(!heldFrom && "lines are held already");
  heldFrom = std::cout.rdbuf(&heldLines());
}

void releaseHeldLines() {
  if (!heldFrom) return;
  std::cout.rdbuf(heldFrom);
  heldFrom = nullptr;
  const std::string text = heldLines().str();
  heldLines().str(std::string());
  if (text.empty()) return;
  std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
  std::cout.flush();
  checkStandardOutput();
}

void dropHeldLines() {
  if (!heldFrom) return;
  std::cout.rdbuf(heldFrom);
  heldFrom = nullptr;
  heldLines().str(std::string());
}

void stopWhenMemoryRunsOut() { std::set_new_handler(outOfMemory); }

void printNote(std::string_view note) {
  std::cerr << kNoteTag << note << std::endl;
}

std::string visiblyQuoted(std::string_view text) {
  constexpr const char* kHexDigits = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\t':
        out += "\\t";
        continue;
    }
    if (byte >= 0x20 && byte < 0x7f) {
      out += c;
      continue;
    }
    out += "\\x";
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 0xf];
  }
  return out + "\"";
}

std::string visiblyQuotedIfNeeded(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f || c == '"' || c == '\\')
      return visiblyQuoted(text);
  }
  return std::string(text);
}
