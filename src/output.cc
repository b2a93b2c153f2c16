// SPDX-License-Identifier: GPL-2.0-or-later
#include "output.h"

#include <fcntl.h>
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
#include <vector>

namespace {

constexpr std::string_view kErrorTag = "[ERROR] ";
constexpr const char* kNoteTag = "kelvaro: ";
constexpr std::string_view kOutOfMemory = "out of memory\n";

bool documentMode = false;

// Where printLine's lines go while they are held; null while they are not.
std::streambuf* heldFrom = nullptr;

std::stringbuf& heldLines() {
  static std::stringbuf lines;
  return lines;
}

// The file openOutputFile made, while it is open, and the path it goes to.
// The name is kept as a buffer made beforehand, so that it can be removed
// without allocating.
std::string outputPath;
std::vector<char> outputTemporary;

void (*stopHook)(std::string_view message) = nullptr;

// Removes the file openOutputFile made and forgets it; its path keeps what
// it held.
void discardOutputFile() {
  if (outputTemporary.empty()) return;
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
  const int fd = documentMode ? STDERR_FILENO : STDOUT_FILENO;
  if (!documentMode && !heldFrom) std::fflush(stdout);
  iovec parts[] = {
      {const_cast<char*>(kErrorTag.data()), kErrorTag.size()},
      {const_cast<char*>(kOutOfMemory.data()), kOutOfMemory.size()},
  };
  // A failed write changes nothing: the status still says the run stopped.
  [[maybe_unused]] const ssize_t written = writev(fd, parts, 2);
  if (!outputTemporary.empty()) unlink(outputTemporary.data());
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

void commitOutputFile() {
  if (outputTemporary.empty()) return;
  std::cout.flush();
  checkStandardOutput();
  if (fsync(STDOUT_FILENO) != 0 ||
      rename(outputTemporary.data(), outputPath.c_str()) != 0)
    stopOnWriteError(errno);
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
  // The hook runs once: a stop inside it is the end of the run.
  if (const auto hook = stopHook) {
    stopHook = nullptr;
    hook(message);
  }
  if (!outputTemporary.empty()) {
    discardOutputFile();
    if (!documentMode) std::cerr << kErrorTag << message << std::endl;
  }
  if (documentMode) {
    std::cerr << kErrorTag << message << std::endl;
    std::exit(1);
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
