// SPDX-License-Identifier: GPL-2.0-or-later
#include "command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "output.h"
#include "trust.h"

LineReader::~LineReader() { std::free(buffer); }

bool LineReader::next(std::string_view& line) {
  if (failure != 0) return false;
  errno = 0;
  const ssize_t len = getline(&buffer, &capacity, stream);
  if (len >= 0) {
    line = std::string_view(buffer, static_cast<std::size_t>(len));
    return true;
  }
  // Only the end of the input is an end. getline also gives up when it
  // cannot read or cannot grow its buffer, which leaves the end unseen.
  if (std::ferror(stream) || !std::feof(stream))
    failure = errno != 0 ? errno : EIO;
  return false;
}

namespace {

using Clock = std::chrono::steady_clock;

// How long a tool ended at the time limit gets after SIGTERM before SIGKILL,
// and after SIGKILL before it is left behind: long enough for a tool to
// clean up, short against the limit itself.
constexpr std::chrono::milliseconds kGrace{1000};

// How long, after a tool has ended, a process it started may keep its
// output open before the group is ended: what it writes meanwhile is still
// read, and what it still had to say on standard error passed on.
constexpr std::chrono::milliseconds kAfterEnd{1000};

// Without a process descriptor to wait on, the end of a child is looked for
// this often at most (the first looks come sooner).
constexpr int kLongestLook = 50;  // ms

// While the leader is gone and the rest of its group is being ended, how
// often we look whether any of it is left.
constexpr int kGroupLook = 10;  // ms

// When a signal ends us, how long the tool's group gets to go after the
// signal is passed on, and again after SIGKILL: short, since whoever sent
// the signal may follow it with SIGKILL to us.
constexpr long kSignalGraceMs = 200;
constexpr long kSignalLookMs = 5;

// Output is read in pieces of this size; a longer line grows the buffer.
constexpr std::size_t kReadSize = 65536;

// What a tool held open on its standard error after its end is read this
// far to see whether its end comes: more than a pipe holds, so that only a
// writer that goes on is taken for a process that holds it.
constexpr std::size_t kHeldOpenProbe = 1 << 20;

int toolTimeLimit = 0;

// The signals that end the program at their default, which a tool in its
// own process group would otherwise not see (a terminal sends SIGINT to
// the foreground group only).
constexpr int kEndingSignals[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGPIPE,
                                  SIGTERM,   SIGUSR1, SIGUSR2, SIGALRM,
                                  SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ};

// The process group of the tool now running, 0 when none.
volatile sig_atomic_t runningGroup = 0;

void sleepMilliseconds(long ms) {
  timespec pause = {0, ms * 1'000'000};
  nanosleep(&pause, nullptr);
}

// Reaps whatever of `group` has ended (its members are our children once
// their parents are gone, since we reap what our tools leave); true once no
// member is left. Async-signal-safe.
bool reapGroup(pid_t group) {
  int status;
  while (waitpid(-group, &status, WNOHANG) > 0) {
  }
  return kill(-group, 0) == -1 && errno == ESRCH;
}

// Sends `signal` to `group` and waits up to `ms` for the group to go.
// Async-signal-safe.
bool signalGroupAndWait(pid_t group, int signal, long ms) {
  if (kill(-group, signal) == -1 && errno == ESRCH) return true;
  for (long waited = 0;; waited += kSignalLookMs) {
    if (reapGroup(group)) return true;
    if (waited >= ms) return false;
    sleepMilliseconds(kSignalLookMs);
  }
}

// Ends the group of the running tool: `signal`, a short grace, SIGKILL and
// a short grace. Async-signal-safe.
void endGroupWith(int signal) {
  const pid_t group = runningGroup;
  if (group <= 0) return;
  runningGroup = 0;
  if (!signalGroupAndWait(group, signal, kSignalGraceMs))
    signalGroupAndWait(group, SIGKILL, kSignalGraceMs);
}

extern "C" void passOnAndEnd(int signal) {
  const int saved = errno;
  endGroupWith(signal);
  removeUnfinishedOutputFile();
  errno = saved;
  raise(signal);  // the action is at its default again (SA_RESETHAND)
}

sigset_t endingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kEndingSignals) sigaddset(&set, signal);
  return set;
}

// Milliseconds from now to `until` for poll, rounded up, at least 0 and at
// most what poll takes.
int millisecondsUntil(Clock::time_point now, Clock::time_point until) {
  const auto left = until - now;
  if (left <= Clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

// The shorter of two poll waits, -1 being for ever.
int shorterWait(int a, int b) {
  if (a < 0) return b;
  if (b < 0) return a;
  return std::min(a, b);
}

void closeIfOpen(int& fd) {
  if (fd == -1) return;
  ::close(fd);
  fd = -1;
}

bool makeNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags != -1 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// The first failure among results of posix_spawn's set-up calls, which
// return an errno value; 0 when all succeeded.
int firstFailure(std::initializer_list<int> results) {
  for (const int result : results)
    if (result != 0) return result;
  return 0;
}

// What the tool starts with: /dev/null as standard input, the pipes' write
// ends as standard output and error, nothing else. Each step is checked:
// a tool must never start with any of it missing.
int setUpDescriptors(posix_spawn_file_actions_t& actions, int out, int err) {
  return firstFailure({
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null",
                                       O_RDONLY, 0),
      posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO),
      posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO),
      // Whatever our caller left open (and did not mark close-on-exec) is
      // not the tool's to keep.
      posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1),
  });
}

// A process group of its own, every signal at its default and none blocked.
int setUpAttributes(posix_spawnattr_t& attributes) {
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  return firstFailure({
      posix_spawnattr_setsigmask(&attributes, &none),
      posix_spawnattr_setsigdefault(&attributes, &all),
      posix_spawnattr_setpgroup(&attributes, 0),
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP |
                                                POSIX_SPAWN_SETSIGMASK |
                                                POSIX_SPAWN_SETSIGDEF),
  });
}

// Starts `program` with `argv` on the pipes' write ends; the errno value of
// the failure, or 0 with `child` set and the group noted as running.
int spawnTool(pid_t& child, const char* program, char* const argv[], int out,
              int err) {
  posix_spawn_file_actions_t actions;
  if (const int error = posix_spawn_file_actions_init(&actions)) return error;
  posix_spawnattr_t attributes;
  if (const int error = posix_spawnattr_init(&attributes)) {
    posix_spawn_file_actions_destroy(&actions);
    return error;
  }
  int error = firstFailure(
      {setUpDescriptors(actions, out, err), setUpAttributes(attributes)});
  if (error == 0) {
    // Until the group is noted, a signal that ends us must wait: the tool
    // would be left running unseen.
    const sigset_t ending = endingSignals();
    sigset_t before;
    sigprocmask(SIG_BLOCK, &ending, &before);
    // glibc's posix_spawn also reports a failed exec by its result.
    error = posix_spawn(&child, program, &actions, &attributes, argv, environ);
    if (error == 0) runningGroup = child;
    sigprocmask(SIG_SETMASK, &before, nullptr);
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return error;
}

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

bool MessageRelay::heldOpen() {
  size = 0;
  for (std::size_t read = 0; from != -1; read += sizeof piece) {
    if (read >= kHeldOpenProbe) return true;
    ssize_t n;
    do {
      n = ::read(from, piece, sizeof piece);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) closeIfOpen(from);
  }
  return false;
}

void MessageRelay::drop() { size = 0; }

void MessageRelay::close() {
  size = 0;
  closeIfOpen(from);
}

Command::Command(const char* program, const std::vector<std::string>& arguments,
                 int timeLimitSeconds)
    : limited(timeLimitSeconds > 0),
      deadline(Clock::now() + std::chrono::seconds(timeLimitSeconds)) {
  start(program, arguments);
}

void Command::start(const char* program,
                    const std::vector<std::string>& arguments) {
  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    startFailure = errno;
    return;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    startFailure = errno;
    ::close(out[0]);
    ::close(out[1]);
    return;
  }
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program));
  for (const std::string& argument : arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // Our ends never block: one wait over all of them decides what is read.
  if (!makeNonBlocking(out[0]) || !makeNonBlocking(err[0])) {
    startFailure = errno;
  } else {
    pid_t child;
    startFailure = spawnTool(child, program, argv.data(), out[1], err[1]);
    if (startFailure == 0) pid = child;
  }
  ::close(out[1]);
  ::close(err[1]);
  if (startFailure != 0) {
    ::close(out[0]);
    ::close(err[0]);
    finished = true;
    return;
  }
  output = out[0];
  messages.open(err[0]);
  // Without one (an old kernel, no descriptor left), the end is looked for
  // now and then instead.
  // (glibc 2.36 declares pidfd_open without C linkage, hence the syscall.)
  exitWatch = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

Command::~Command() { finish(); }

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

bool Command::readLine(std::string_view& line) {
  if (output == -1 || failure != 0) return false;
  while (!lines.nextLine(line)) {
    if (lines.atEnd()) return false;
    if (!lines.makeRoom()) {
      failure = ENOMEM;
      return false;
    }
    if (!await(true)) return false;
    ssize_t n;
    do {
      n = read(output, lines.space(), lines.room());
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n < 0) {
      failure = errno;
      return false;
    }
    lines.added(static_cast<std::size_t>(n));
  }
  return true;
}

bool Command::await(bool forOutput) {
  for (;;) {
    advance(Clock::now());
    // Output is read only while the tool's end is still to come or it has
    // just ended; once it is being ended, what it prints is not taken.
    const bool reading = forOutput && output != -1 &&
                         (stage == Stage::kRunning || stage == Stage::kEnded);
    if (forOutput && !reading) return false;
    if (!forOutput && stage == Stage::kDone) return false;
    if (pass(reading)) return true;
  }
}

bool Command::pass(bool forOutput) {
  const Clock::time_point now = Clock::now();
  int wait = -1;
  if (stage == Stage::kRunning) {
    if (limited) wait = millisecondsUntil(now, deadline);
  } else {
    wait = millisecondsUntil(now, stageEnd);
  }
  if (!programGone && exitWatch == -1) {
    wait = shorterWait(wait, look);
    look = std::min(look * 2, kLongestLook);
  }
  if (programGone && (stage == Stage::kTerminating || stage == Stage::kKilling))
    wait = shorterWait(wait, kGroupLook);
  enum { kOutput, kMessages, kRoom, kEnd };
  pollfd watched[4] = {
      {forOutput ? output : -1, POLLIN, 0},
      {messages.wantsInput() ? messages.source() : -1, POLLIN, 0},
      {messages.pending() ? STDERR_FILENO : -1, POLLOUT, 0},
      {programGone ? -1 : exitWatch, POLLIN, 0},
  };
  const int ready = poll(watched, 4, wait);
  if (ready < 0 && errno != EINTR) {
    // Nothing can be waited for: what was said is dropped, and the clock
    // alone moves the run on.
    messages.close();
    sleepMilliseconds(kGroupLook);
  }
  if (ready > 0) {
    if (watched[kMessages].revents != 0) messages.take();
    if (watched[kRoom].revents & (POLLERR | POLLHUP | POLLNVAL)) {
      messages.drop();  // nobody reads our standard error
    } else if (watched[kRoom].revents != 0) {
      messages.give();
    }
  }
  // The clock is looked at on every pass, whatever poll said.
  advance(Clock::now());
  return ready > 0 && watched[kOutput].revents != 0 &&
         (stage == Stage::kRunning || stage == Stage::kEnded);
}

void Command::reapProgram() {
  if (programGone) return;
  int status;
  pid_t reaped;
  do {
    reaped = waitpid(pid, &status, WNOHANG);
  } while (reaped < 0 && errno == EINTR);
  if (reaped == 0) return;
  programGone = true;  // ended, or reaped behind our back (ECHILD)
  if (reaped == pid && stage == Stage::kRunning) result.waitStatus = status;
}

bool Command::groupGone() {
  reapProgram();
  return programGone && reapGroup(pid);
}

void Command::killGroup(int signal, Stage next, Clock::time_point now) {
  kill(-pid, signal);
  stage = next;
  stageEnd = now + kGrace;
}

void Command::advance(Clock::time_point now) {
  reapProgram();
  switch (stage) {
    case Stage::kRunning:
      if (programGone) {
        stage = Stage::kEnded;
        stageEnd = now + kAfterEnd;
        advance(now);  // it may have left nothing open
        return;
      }
      if (limited && now >= deadline) {
        result.timedOut = true;
        killGroup(SIGTERM, Stage::kTerminating, now);
      }
      return;
    case Stage::kEnded:
      // Done once nothing is open: our end of the output is closed by
      // finish(), or at its end, and standard error said all it had to.
      if ((output == -1 || lines.atEnd()) && messages.atEnd()) {
        stage = Stage::kDone;
        return;
      }
      if (now < stageEnd) return;
      result.outputHeld = (output != -1 && !lines.atEnd()) ||
                          (messages.source() != -1 && messages.heldOpen());
      messages.close();
      if (!result.outputHeld || groupGone()) {
        stage = Stage::kDone;
        return;
      }
      killGroup(SIGKILL, Stage::kKilling, now);
      return;
    case Stage::kTerminating:
      if (groupGone()) {
        stage = Stage::kDone;
        return;
      }
      if (now >= stageEnd) killGroup(SIGKILL, Stage::kKilling, now);
      return;
    case Stage::kKilling:
      if (groupGone()) {
        stage = Stage::kDone;
        return;
      }
      if (now >= stageEnd) {
        result.leftBehind = true;
        stage = Stage::kDone;
      }
      return;
    case Stage::kDone:
      return;
  }
}

ToolResult Command::finish() {
  if (finished) return result;
  finished = true;
  closeIfOpen(output);
  await(false);
  // It did not end by itself: how it was ended says nothing of it.
  if (result.timedOut) result.waitStatus.reset();
  // A tool left behind is no longer ours to pass signals to.
  runningGroup = 0;
  messages.close();
  closeIfOpen(exitWatch);
  return result;
}

std::string toolProblem(const char* path) {
  struct stat status;
  if (stat(path, &status) == -1) return std::strerror(errno);
  if (!S_ISREG(status.st_mode)) return "not a regular file";
  return "";
}

void reapWhatToolsLeave() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

void passOnEndingSignals() {
  for (const int signal : kEndingSignals) {
    struct sigaction current;
    if (sigaction(signal, nullptr, &current) != 0) continue;
    if (current.sa_handler == SIG_IGN) continue;  // the caller's choice
    struct sigaction action = {};
    action.sa_handler = passOnAndEnd;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigaction(signal, &action, nullptr);
  }
}

void endRunningTool() { endGroupWith(SIGTERM); }

void setToolTimeLimit(int seconds) { toolTimeLimit = seconds; }

std::string timeLimitText(int seconds) {
  return "the time limit of " + std::to_string(seconds) + " s";
}

namespace {

// The working directory as a message names it: its absolute path, or a
// word on why it has none.
std::string workingDirectoryText() {
  std::string path(PATH_MAX, '\0');
  if (!getcwd(path.data(), path.size()))
    return std::string("(") + std::strerror(errno) + ")";
  path.resize(std::strlen(path.c_str()));
  return visiblyQuotedIfNeeded(path);
}

}  // namespace

ToolResult runTool(const char* tool, const std::vector<std::string>& arguments,
                   const std::function<void(std::string_view)>& takeLine) {
  const std::string problem = toolProblem(tool);
  if (!problem.empty()) {
    stopWithError("the working directory " + workingDirectoryText() +
                  " lacks " + tool + " (" + problem +
                  "): cd into the working directory kelvaro-setup made, or "
                  "make one with kelvaro-setup DIR");
  }
  requireTrustedTool(tool);
  Command command(tool, arguments, toolTimeLimit);
  if (const int error = command.startError()) {
    std::string reason = std::strerror(error);
    // The file is there: what is missing is the interpreter its first line
    // names, or the loader of a program built for another system.
    if (error == ENOENT) reason += " (its interpreter is missing)";
    stopWithError(std::string("cannot run ") + tool + ": " + reason);
  }
  std::string_view line;
  while (command.readLine(line)) takeLine(line);
  const int error = command.readError();
  ToolResult result = command.finish();
  result.timeLimitSeconds = toolTimeLimit;
  if (result.outputHeld) {
    std::string note = std::string(tool) +
                       ": a process the tool started still holds its output";
    if (result.leftBehind)
      note += "; it did not end when killed and is left behind";
    printNote(note);
  }
  if (error != 0) {
    stopWithError(std::string("cannot read the output of ") + tool + ": " +
                  std::strerror(error));
  }
  return result;
}

void stopUnlessEnded(const char* tool, const std::string& disk,
                     const ToolResult& result) {
  const std::string what =
      disk.empty() ? std::string(tool) : tool + (" for " + disk);
  if (result.timedOut) {
    if (result.leftBehind)
      printNote(what + " did not end when killed and is left behind");
    stopWithError(what + " ran past " + timeLimitText(result.timeLimitSeconds));
  }
  // Only a caller that reaps our children behind our back takes the status.
  if (!result.waitStatus) stopWithError(what + " ended with its status lost");
  if (WIFSIGNALED(*result.waitStatus)) {
    stopWithError(what + " was ended by signal " +
                  std::to_string(WTERMSIG(*result.waitStatus)));
  }
}

namespace {

bool isClosed(int fd) { return fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

}  // namespace

bool openStandardDescriptors() {
  for (const int fd : {STDIN_FILENO, STDERR_FILENO}) {
    if (!isClosed(fd)) continue;
    // open() takes the lowest free descriptor, which may be a closed
    // standard output below `fd`: the copy is moved to `fd`, and standard
    // output stays closed.
    const int null = open("/dev/null", O_RDWR);
    if (null == -1) return false;
    if (null == fd) continue;
    const bool moved = dup2(null, fd) == fd;
    ::close(null);
    if (!moved) return false;
  }
  return true;
}

bool standardOutputIsOpen() { return !isClosed(STDOUT_FILENO); }
