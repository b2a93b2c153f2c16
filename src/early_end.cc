// SPDX-License-Identifier: GPL-2.0-or-later
#include "early_end.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <string>

#include "output_file.h"
#include "streams.h"
#include "tool_group.h"

namespace {

constexpr std::string_view kErrorTag = "[ERROR] ";
// What follows the note tag on standard error when a run stops.
constexpr std::string_view kErrorWord = "error: ";
constexpr std::string_view kOutOfMemory = "out of memory";

// Enough for what a stop allocates (its line, a last document), given back
// to the allocator when memory runs out.
constexpr std::size_t kReserveSize = 64 << 10;
void* memoryReserve = nullptr;

void (*stopHook)(std::string_view line) = nullptr;

// The descriptors an early end closes (closeOnEarlyEnd), -1 where none:
// a fixed array, so that the signal handler may close them too.
volatile sig_atomic_t heldDescriptors[4] = {-1, -1, -1, -1};

void closeHeldDescriptors() {
  for (volatile sig_atomic_t& fd : heldDescriptors) {
    if (fd == -1) continue;
    close(fd);
    fd = -1;
  }
}

// Set once an early end is under way: memory running out then ends the run
// at once, without allocating.
bool ending = false;

enum class Stop { kErrorLine, kNote, kSignal };

// Writes the note tag, `text` and, when there is one, ": " and `detail` as
// one line on standard error.
void writeNote(std::string_view text, std::string_view detail) {
  startStandardErrorLine();
  std::cerr << kNoteTag << text;
  if (!detail.empty()) std::cerr << ": " << detail;
  std::cerr << std::endl;
}

// Writes the error line of stopWithError where the run's output allows it.
void writeErrorLine(std::string_view message) {
  // The hook runs once: a stop inside it is the end of the run.
  if (const auto hook = stopHook) {
    stopHook = nullptr;
    // Standard error has the line before the hook writes anything: a
    // document that cannot be written then adds its own line after it, and
    // the reason is not lost with the document.
    startStandardErrorLine();
    std::cerr << kErrorTag << message << std::endl;
    std::string line(kErrorTag);
    line += message;
    hook(line);
    discardOutputFile();
    return;
  }
  // A document has no place for the line, and standard output that was the
  // file discarded is gone: the line goes to standard error, once.
  const bool elsewhere =
      outputFileUnfinished() || outputFileDiscarded() || documentOutput();
  discardOutputFile();
  if (elsewhere) {
    startStandardErrorLine();
    std::cerr << kErrorTag << message << std::endl;
    return;
  }
  // The person at the terminal sees why the run stopped even when the
  // report goes to a file or a pipe; standard error comes first, so that it
  // has the line also when standard output can no longer be written.
  if (!outputIsStandardError()) {
    startStandardErrorLine();
    std::cerr << kNoteTag << kErrorWord << message << std::endl;
  }
  if (linesHeld()) {
    // Memory may have run out halfway through a line: whole lines only.
    std::string_view held = heldLines();
    const std::size_t lastNewline = held.rfind('\n');
    held = lastNewline == held.npos ? std::string_view()
                                    : held.substr(0, lastNewline + 1);
    if (!held.empty()) {
      std::cout.write(held.data(), static_cast<std::streamsize>(held.size()));
      std::cout.flush();
    }
    dropHeldLines();
    if (!std::cout) stopOnWriteError(errno);
  }
  std::cout << kErrorTag << message << std::endl;
  if (!std::cout) stopOnWriteError(errno);
}

// Every early end: the running tool's group first, then what the kind of
// stop writes, then the end.
[[noreturn]] void endEarly(Stop stop, std::string_view text,
                           std::string_view detail, int signal) {
  ending = true;
  if (stop == Stop::kSignal) {
    endRunningToolWith(signal);
    removeUnfinishedOutputFile();
    closeHeldDescriptors();
    // The signals that end the program wait while its handler runs: this
    // one alone is let through, to end it.
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    raise(signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    std::_Exit(128 + signal);
  }
  endRunningTool();
  closeHeldDescriptors();
  if (stop == Stop::kNote) {
    discardOutputFile();
    if (!text.empty()) writeNote(text, detail);
    // _Exit: what is still buffered for standard output must not be
    // written out at exit, after the failure.
    std::_Exit(1);
  }
  // What a path or a tool put in the message must not make a line of its
  // own, such as a false "[ERROR] " one.
  writeErrorLine(withoutControlBytes(text));
  std::exit(1);
}

// Memory has run out: whatever was being read or built, the run cannot be
// trusted to go on. It stops as any other, with the reserve given back for
// what the stop allocates; should memory run out again during a stop, the
// line is written without allocating and the run ends at once.
void outOfMemory() {
  if (ending) {
    endRunningTool();
    removeUnfinishedOutputFile();
    closeHeldDescriptors();
    const int fd = documentOutput() || outputFileUnfinished() ? STDERR_FILENO
                                                              : STDOUT_FILENO;
    writeWhole(fd, kErrorTag.data(), kErrorTag.size());
    writeWhole(fd, kOutOfMemory.data(), kOutOfMemory.size());
    writeWhole(fd, "\n", 1);
    std::_Exit(1);
  }
  std::free(memoryReserve);
  memoryReserve = nullptr;
  stopWithError(kOutOfMemory);
}

}  // namespace

void stopWithError(std::string_view message) {
  endEarly(Stop::kErrorLine, message, {}, 0);
}

void stopWithNote(std::string_view note) { endEarly(Stop::kNote, note, {}, 0); }

void stopOnWriteError(int error) {
  if (error == EPIPE) endEarly(Stop::kNote, {}, {}, 0);
  endEarly(Stop::kNote, "write error", error != 0 ? std::strerror(error) : "",
           0);
}

void setStopHook(void (*hook)(std::string_view line)) { stopHook = hook; }

void closeOnEarlyEnd(int fd) {
  for (volatile sig_atomic_t& held : heldDescriptors) {
    if (held != -1) continue;
    held = fd;
    return;
  }
}

void forgetOnEarlyEnd(int fd) {
  for (volatile sig_atomic_t& held : heldDescriptors)
    if (held == fd) held = -1;
}

void stopWhenMemoryRunsOut() {
  memoryReserve = std::malloc(kReserveSize);
  std::set_new_handler(outOfMemory);
}

void endOnSignal(int signal) { endEarly(Stop::kSignal, {}, {}, signal); }
