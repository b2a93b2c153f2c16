// SPDX-License-Identifier: GPL-2.0-or-later
#include "descendants.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace {

// The kernel lists a thread's children here, the ones it has not reaped
// yet included; the program has one thread, which a subreaper's orphans
// are given to.
constexpr const char* kChildren = "/proc/thread-self/children";

// The list is read in pieces of this size.
constexpr std::size_t kPieceSize = 512;

// /proc/PID/stat gives a process's start, in clock ticks since boot, as its
// 22nd field, the 20th after the command name's closing parenthesis. The
// fields before it are short numbers and one letter, well within the
// buffer.
constexpr int kStartField = 20;
constexpr std::size_t kStatSize = 1024;

// How many children left behind are remembered. Past that, one is
// signalled and waited for again at the end of each later tool run, which
// costs time and nothing else.
constexpr std::size_t kMostLeftBehind = 256;

// How many of the children the program had before its first tool are
// remembered; they are not reaped, so their pids stay theirs.
constexpr std::size_t kMostEarlier = 64;

pid_t earlier[kMostEarlier];
std::size_t earlierCount = 0;

pid_t leftBehind[kMostLeftBehind];
// Written by the run alone, read by a signal's handler too: a pid is
// written before the count that makes it seen.
volatile std::sig_atomic_t leftBehindCount = 0;

bool isLeftBehind(pid_t pid) {
  for (std::sig_atomic_t i = 0; i < leftBehindCount; ++i)
    if (leftBehind[i] == pid) return true;
  return false;
}

void noteLeftBehind(pid_t pid) {
  if (isLeftBehind(pid)) return;
  const std::sig_atomic_t count = leftBehindCount;
  if (static_cast<std::size_t>(count) >= kMostLeftBehind) return;
  leftBehind[count] = pid;
  leftBehindCount = count + 1;
}

// True once `pid`, a child, has ended and is reaped (or was reaped by
// someone else).
bool reaped(pid_t pid) {
  int status;
  pid_t done;
  do {
    done = waitpid(pid, &status, WNOHANG);
  } while (done == -1 && errno == EINTR);
  return done == pid || (done == -1 && errno == ECHILD);
}

// Writes the decimal digits of `value` after `at`, and returns the end.
char* appendNumber(char* at, unsigned long value) {
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) *at++ = digits[--count];
  return at;
}

bool isEarlier(pid_t pid) {
  for (std::size_t i = 0; i < earlierCount; ++i)
    if (earlier[i] == pid) return true;
  return false;
}

// True for a child of ours that the tool may have started: not one left
// behind before, nor one the program had before its first tool, and
// started no earlier than the tool (`since`): the orphan of such a child
// comes to us too.
bool fromTheTool(pid_t child, unsigned long long since) {
  unsigned long long start;
  return !isLeftBehind(child) && !isEarlier(child) &&
         processStart(child, start) && start >= since;
}

// True when the program has no child at all, ended or running: then no
// process the tools started is left, since each one's orphans come to the
// program, and the list need not be read.
bool noChildren() {
  siginfo_t info;
  int result;
  do {
    result = waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT);
  } while (result == -1 && errno == EINTR);
  return result == -1 && errno == ECHILD;
}

// Calls `each` with the pid of every child the kernel lists. The list may
// change while it is read, as children end and orphans arrive: a caller
// that must see all of them reads it again.
template <typename Each>
void forEachChild(Each each) {
  if (noChildren()) return;
  int fd;
  do {
    fd = open(kChildren, O_RDONLY | O_CLOEXEC);
  } while (fd == -1 && errno == EINTR);
  if (fd == -1) return;
  char piece[kPieceSize];
  pid_t number = 0;
  bool inNumber = false;
  for (;;) {
    const ssize_t n = read(fd, piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      const char c = piece[i];
      if (c >= '0' && c <= '9') {
        number = number * 10 + (c - '0');
        inNumber = true;
        continue;
      }
      if (inNumber) each(number);
      number = 0;
      inNumber = false;
    }
  }
  if (inNumber) each(number);
  close(fd);
}

}  // namespace

void noteEarlierChildren() {
  forEachChild([](pid_t child) {
    if (earlierCount < kMostEarlier) earlier[earlierCount++] = child;
  });
}

std::size_t signalStrayChildren(pid_t tool, unsigned long long since,
                                int signal) {
  std::size_t there = 0;
  forEachChild([tool, since, signal, &there](pid_t child) {
    if (child == tool || !fromTheTool(child, since) || reaped(child)) return;
    if (signal != 0) kill(child, signal);
    ++there;
  });
  return there;
}

std::size_t reapStrayChildren(pid_t tool, unsigned long long since) {
  // A child left behind that has ended since is reaped and forgotten, so
  // that its pid, free again, is not taken for it.
  for (std::sig_atomic_t i = 0; i < leftBehindCount;) {
    if (!reaped(leftBehind[i])) {
      ++i;
      continue;
    }
    const std::sig_atomic_t last = leftBehindCount - 1;
    leftBehind[i] = leftBehind[last];
    leftBehindCount = last;
  }
  return signalStrayChildren(tool, since, 0);
}

std::size_t leaveStrayChildrenBehind(pid_t tool, unsigned long long since,
                                     pid_t group, pid_t* pids,
                                     std::size_t most) {
  std::size_t written = 0;
  forEachChild([tool, since, group, pids, most, &written](pid_t child) {
    if (child == tool || !fromTheTool(child, since) || reaped(child)) return;
    noteLeftBehind(child);
    if (getpgid(child) != group && written < most) pids[written++] = child;
  });
  if (tool != -1) noteLeftBehind(tool);
  return written;
}

bool ticksSinceBoot(unsigned long long& now) {
  timespec clock;
  if (clock_gettime(CLOCK_BOOTTIME, &clock) != 0) return false;
  // The kernel gives a process's start in the same clock, cut down to
  // whole ticks.
  const long perSecond = sysconf(_SC_CLK_TCK);
  if (perSecond <= 0 || 1'000'000'000 % perSecond != 0) return false;
  const unsigned long long nanosecondsPerTick =
      1'000'000'000ULL / static_cast<unsigned long long>(perSecond);
  now = (static_cast<unsigned long long>(clock.tv_sec) * 1'000'000'000ULL +
         static_cast<unsigned long long>(clock.tv_nsec)) /
        nanosecondsPerTick;
  return true;
}

bool processStart(pid_t pid, unsigned long long& start) {
  char path[48] = "/proc/";
  char* end = appendNumber(path + 6, static_cast<unsigned long>(pid));
  const char* tail = "/stat";
  while (*tail) *end++ = *tail++;
  *end = '\0';
  int fd;
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC);
  } while (fd == -1 && errno == EINTR);
  if (fd == -1) return false;
  char text[kStatSize];
  std::size_t size = 0;
  for (;;) {
    const ssize_t n = read(fd, text + size, sizeof text - size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size += static_cast<std::size_t>(n);
    if (size == sizeof text) break;
  }
  close(fd);
  // The command name may hold any byte, parentheses too: its end is the
  // last closing parenthesis.
  std::size_t at = size;
  while (at > 0 && text[at - 1] != ')') --at;
  if (at == 0) return false;
  int field = 0;
  for (; at < size; ++at) {
    if (text[at] != ' ') continue;
    if (++field < kStartField) continue;
    unsigned long long value = 0;
    std::size_t digit = at + 1;
    for (; digit < size && text[digit] >= '0' && text[digit] <= '9'; ++digit)
      value = value * 10 + static_cast<unsigned long long>(text[digit] - '0');
    if (digit == at + 1) return false;
    start = value;
    return true;
  }
  return false;
}
