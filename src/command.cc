// SPDX-License-Identifier: GPL-2.0-or-later
#include "command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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

// How long a tool ended at the time limit gets after SIGTERM before SIGKILL,
// and after SIGKILL before it is left behind: long enough for a tool to
// clean up, short against the limit itself.
constexpr std::chrono::milliseconds kGrace{1000};

// Without a process descriptor to wait on, the end of a child is looked for
// this often at most (the first looks come sooner).
constexpr int kLongestLook = 50;  // ms

// Output is read in pieces of this size; a longer line grows the buffer.
constexpr std::size_t kReadSize = 65536;

// What a tool writes on its standard error is passed on in pieces of this
// size.
constexpr std::size_t kRelaySize = 4096;

int toolTimeLimit = 0;

// The signals that end the program at their default, which a tool in its
// own process group would otherwise not see (a terminal sends SIGINT to
// the foreground group only).
constexpr int kEndingSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM};

// The process group of the tool now running, 0 when none.
volatile sig_atomic_t runningGroup = 0;

extern "C" void passOnAndEnd(int signal) {
  const pid_t group = runningGroup;
  if (group > 0) kill(-group, signal);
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
int millisecondsUntil(std::chrono::steady_clock::time_point until) {
  const auto left = until - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

// Writes all of `text` to our standard error; a failure loses the text,
// as it would have been lost had the tool written there itself.
void writeToStandardError(const char* text, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(STDERR_FILENO, text, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    size -= static_cast<std::size_t>(n);
  }
}

void closeIfOpen(int& fd) {
  if (fd == -1) return;
  ::close(fd);
  fd = -1;
}

}  // namespace

Command::Command(const char* program, const std::vector<std::string>& arguments,
                 int timeLimitSeconds)
    : limited(timeLimitSeconds > 0),
      deadline(std::chrono::steady_clock::now() +
               std::chrono::seconds(timeLimitSeconds)) {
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

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null",
                                   O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  // Whatever our caller left open (and did not mark close-on-exec) is not
  // the tool's to keep.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP |
                                            POSIX_SPAWN_SETSIGMASK |
                                            POSIX_SPAWN_SETSIGDEF);
  pid_t child;
  // Until the group is noted, a signal that ends us must wait: the tool
  // would be left running unseen.
  const sigset_t ending = endingSignals();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &ending, &before);
  // glibc's posix_spawn also reports a failed exec by its result.
  const int spawned =
      posix_spawn(&child, program, &actions, &attributes, argv.data(), environ);
  if (spawned == 0) runningGroup = child;
  sigprocmask(SIG_SETMASK, &before, nullptr);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  if (spawned != 0) {
    startFailure = spawned;
    ::close(out[0]);
    ::close(err[0]);
    return;
  }
  pid = child;
  output = out[0];
  messages = err[0];
  // Without one (an old kernel, no descriptor left), the end is looked for
  // now and then instead.
  // (glibc 2.36 declares pidfd_open without C linkage, hence the syscall.)
  exitWatch = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
}

Command::~Command() { finish(); }

void Command::relayMessages() {
  char piece[kRelaySize];
  ssize_t n;
  do {
    n = read(messages, piece, sizeof piece);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    writeToStandardError(piece, static_cast<std::size_t>(n));
    return;
  }
  closeIfOpen(messages);
}

bool Command::awaitOutput() {
  for (;;) {
    pollfd watched[2] = {{output, POLLIN, 0}, {messages, POLLIN, 0}};
    const int ready = poll(watched, messages == -1 ? 1 : 2,
                           limited ? millisecondsUntil(deadline) : -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      failure = errno;
      return false;
    }
    if (ready == 0) return false;
    if (watched[1].revents != 0) relayMessages();
    if (watched[0].revents != 0) return true;
  }
}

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
  if (output == -1 || failure != 0 || overLimit) return false;
  while (!lines.nextLine(line)) {
    if (lines.atEnd()) return false;
    if (!lines.makeRoom()) {
      failure = ENOMEM;
      return false;
    }
    if (!awaitOutput()) {
      if (failure == 0) overLimit = true;
      return false;
    }
    ssize_t n;
    do {
      n = read(output, lines.space(), lines.room());
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      failure = errno;
      return false;
    }
    lines.added(static_cast<std::size_t>(n));
  }
  return true;
}

bool Command::awaitEnd(std::chrono::steady_clock::time_point until,
                       bool bounded) {
  int look = 1;  // ms, when there is no process descriptor to wait on
  for (;;) {
    int status;
    const pid_t reaped = waitpid(pid, &status, WNOHANG);
    if (reaped < 0 && errno == EINTR) continue;
    if (reaped != 0) {
      // What it still had to say, as far as it has said it.
      while (messages != -1) {
        pollfd watched = {messages, POLLIN, 0};
        if (poll(&watched, 1, 0) <= 0) break;
        relayMessages();
      }
      closeIfOpen(messages);
      if (reaped == pid) result.waitStatus = status;
      return true;
    }
    int wait = bounded ? millisecondsUntil(until) : -1;
    if (bounded && wait == 0) return false;
    if (exitWatch == -1) {
      wait = wait < 0 ? look : std::min(wait, look);
      look = std::min(look * 2, kLongestLook);
    }
    pollfd watched[2] = {{exitWatch, POLLIN, 0}, {messages, POLLIN, 0}};
    if (poll(watched, 2, wait) > 0 && watched[1].revents != 0) relayMessages();
  }
}

ToolResult Command::finish() {
  if (finished) return result;
  finished = true;
  closeIfOpen(output);
  if (pid != -1 && (overLimit || !awaitEnd(deadline, limited))) {
    result.timedOut = true;
    kill(-pid, SIGTERM);
    if (!awaitEnd(std::chrono::steady_clock::now() + kGrace, true)) {
      kill(-pid, SIGKILL);
      if (!awaitEnd(std::chrono::steady_clock::now() + kGrace, true))
        result.leftBehind = true;
    }
    // It did not end by itself: how it was ended says nothing of it.
    result.waitStatus.reset();
  }
  // A tool left behind is no longer ours to pass signals to.
  runningGroup = 0;
  closeIfOpen(messages);
  closeIfOpen(exitWatch);
  return result;
}

std::string toolProblem(const char* path) {
  struct stat status;
  if (stat(path, &status) == -1) return std::strerror(errno);
  if (!S_ISREG(status.st_mode)) return "not a regular file";
  return "";
}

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
