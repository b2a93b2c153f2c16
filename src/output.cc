// SPDX-License-Identifier: GPL-2.0-or-later
#include "output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::string_view kErrorTag = "[ERROR] ";
constexpr const char* kNoteTag = "kelvaro: ";
constexpr std::string_view kOutOfMemory = "out of memory\n";
// What follows kNoteTag on standard error when a run stops.
constexpr std::string_view kErrorWord = "error: ";

// Bytes std::cout and std::cerr gather before they write: lines are flushed
// one by one, so this only needs to hold a usual line.
constexpr std::size_t kStreamBufferSize = 4096;

bool documentMode = false;

// Where printLine's lines go while they are held; null while they are not.
std::streambuf* heldFrom = nullptr;

// False while the last byte written to standard error, by a note or by a
// tool whose text was passed on, was not a newline.
bool standardErrorAtLineStart = true;

void (*earlyEndHook)() = nullptr;

void runEarlyEndHook() {
  if (earlyEndHook) earlyEndHook();
}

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

void noteWritten(int fd, const char* text, std::size_t size) {
  if (fd == STDERR_FILENO && size > 0)
    standardErrorAtLineStart = text[size - 1] == '\n';
}

// Writes all of `text` to `fd`. A descriptor that is non-blocking and full
// (EAGAIN) is waited for until it takes more: a caller's O_NONBLOCK must
// not cost a line. False on any other failure, errno saying why.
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

DescriptorBuffer& standardOutputBuffer() {
  return descriptorBuffer<STDOUT_FILENO>();
}

DescriptorBuffer& standardErrorBuffer() {
  return descriptorBuffer<STDERR_FILENO>();
}

// Before a line of our own on standard error: ends the line a tool's text
// left open.
void startStandardErrorLine() {
  if (!standardErrorAtLineStart) std::cerr << '\n';
  standardErrorAtLineStart = true;
}

// The file openOutputFile made, while it is open, and the path it goes to.
// The name is kept as a buffer made beforehand, so that it can be removed
// without allocating.
std::string outputPath;
std::vector<char> outputTemporary;
// Set while outputTemporary names a file not yet renamed onto its path, so
// that a signal handler may read it.
volatile sig_atomic_t outputUnfinished = 0;

void (*stopHook)(std::string_view message) = nullptr;

// Removes the file openOutputFile made and forgets it; its path keeps what
// it held.
void discardOutputFile() {
  if (outputTemporary.empty()) return;
  outputUnfinished = 0;
  unlink(outputTemporary.data());
  outputTemporary.clear();
}

// The directory part of `path`, with its last slash: empty for a bare name.
std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Memory has run out: whatever was being read or built, the run cannot be
// trusted to go on. Nothing here may allocate, and nothing may throw, since
// an exception would need memory too.
void outOfMemory() {
  runEarlyEndHook();
  const int fd = documentMode ? STDERR_FILENO : STDOUT_FILENO;
  if (!documentMode && !heldFrom) {
    std::fflush(stdout);
    standardOutputBuffer().pubsync();
  }
  // As stopWithError does, the text reaches standard error too.
  if (!documentMode && !outputIsStandardError()) {
    standardErrorBuffer().pubsync();
    if (!standardErrorAtLineStart) writeWhole(STDERR_FILENO, "\n", 1);
    writeWhole(STDERR_FILENO, kNoteTag, std::strlen(kNoteTag));
    writeWhole(STDERR_FILENO, kErrorWord.data(), kErrorWord.size());
    writeWhole(STDERR_FILENO, kOutOfMemory.data(), kOutOfMemory.size());
  }
  if (documentMode && !standardErrorAtLineStart) writeWhole(fd, "\n", 1);
  // A failed write changes nothing: the status still says the run stopped.
  writeWhole(fd, kErrorTag.data(), kErrorTag.size());
  writeWhole(fd, kOutOfMemory.data(), kOutOfMemory.size());
  if (!outputTemporary.empty()) unlink(outputTemporary.data());
  std::_Exit(1);
}

}  // namespace

void checkStandardOutput() {
  if (std::cout) return;
  stopOnWriteError(errno);
}

void stopOnWriteError(int error) {
  runEarlyEndHook();
  if (error != EPIPE) {
    startStandardErrorLine();
    std::cerr << kNoteTag << "write error";
    if (error != 0) std::cerr << ": " << std::strerror(error);
    std::cerr << std::endl;
  }
  discardOutputFile();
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

void openOutputFile(const std::string& path) {
  // A hidden name of the file's own beside it: on the same file system, so
  // that the rename is atomic, and not ending in the name's suffix, so that
  // a reader of every "*.prom" in the directory passes it over.
  const std::size_t slash = path.rfind('/');
  const std::string name =
      slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string pattern = directoryOf(path) + "." + name + ".XXXXXX";
  std::vector<char> temporary(pattern.begin(), pattern.end());
  temporary.push_back('\0');
  const int fd = mkstemp(temporary.data());
  if (fd < 0) {
    const int error = errno;
    std::cerr << kNoteTag << "cannot make a file beside " << visiblyQuoted(path)
              << ": " << std::strerror(error) << std::endl;
    std::_Exit(1);
  }
  outputTemporary = std::move(temporary);
  outputUnfinished = 1;
  outputPath = path;
  // mkstemp makes a file only its owner may read; the file is made as any
  // other would be, for a reader such as node_exporter's own user.
  const mode_t mask = umask(0);
  umask(mask);
  if (fchmod(fd, 0666 & ~mask) != 0 || dup2(fd, STDOUT_FILENO) < 0) {
    const int error = errno;
    close(fd);
    stopOnWriteError(error);
  }
  close(fd);
}

void removeUnfinishedOutputFile() {
  if (outputUnfinished) unlink(outputTemporary.data());
}

void commitOutputFile() {
  if (outputTemporary.empty()) return;
  std::cout.flush();
  checkStandardOutput();
  if (fsync(STDOUT_FILENO) != 0 ||
      rename(outputTemporary.data(), outputPath.c_str()) != 0)
    stopOnWriteError(errno);
  outputUnfinished = 0;
  outputTemporary.clear();
  // The rename is on disk once the directory is; a directory that cannot be
  // synced has the new name all the same.
  const std::string directory = directoryOf(outputPath);
  const int dirFd =
      open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  // Nothing more may reach the file under its new name.
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) {
    dup2(null, STDOUT_FILENO);
    close(null);
  }
}

void setStopHook(void (*hook)(std::string_view message)) { stopHook = hook; }

void stopWithError(std::string_view message) {
  runEarlyEndHook();
  // The hook runs once: a stop inside it is the end of the run.
  if (const auto hook = stopHook) {
    stopHook = nullptr;
    hook(message);
  }
  if (!outputTemporary.empty()) {
    discardOutputFile();
    if (!documentMode) {
      // Standard output was the file just discarded: the line goes to
      // standard error in its place, once.
      startStandardErrorLine();
      std::cerr << kErrorTag << message << std::endl;
      std::exit(1);
    }
  }
  if (documentMode) {
    startStandardErrorLine();
    std::cerr << kErrorTag << message << std::endl;
    std::exit(1);
  }
  // The person at the terminal sees why the run stopped even when the
  // report goes to a file or a pipe; standard error comes first, so that it
  // has the line also when standard output can no longer be written.
  if (!outputIsStandardError()) {
    startStandardErrorLine();
    std::cerr << kNoteTag << kErrorWord << message << std::endl;
  }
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
  startStandardErrorLine();
  std::cerr << kNoteTag << note << std::endl;
  standardErrorAtLineStart = true;
}

void writeStandardStreamsDirectly() {
  std::cout.rdbuf(&standardOutputBuffer());
  std::cerr.rdbuf(&standardErrorBuffer());
}

ssize_t writeSomeToStandardError(const char* text, std::size_t size) {
  const ssize_t n = write(STDERR_FILENO, text, size);
  if (n > 0) noteWritten(STDERR_FILENO, text, static_cast<std::size_t>(n));
  return n;
}

void runFirstAtEarlyEnd(void (*hook)()) { earlyEndHook = hook; }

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
