// SPDX-License-Identifier: GPL-2.0-or-later
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <initializer_list>

#include "descendants.h"
#include "descriptors.h"
#include "ending_set.h"
#include "tool_group.h"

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

// How many processes that a tool started outside its group, and that did
// not end when killed, the result names at most.
constexpr std::size_t kMostNamed = 16;

// Without a process descriptor to wait on, the end of a child is looked for
// this often at most (the first looks come sooner).
constexpr int kLongestLook = 50;  // ms

// While the leader is gone and the rest of its group is being ended, how
// often we look whether any of it is left.
constexpr int kGroupLook = 10;  // ms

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

// The descriptor actions every tool starts with, made again only when the
// pipes' write ends are other descriptors than the last time (they are the
// lowest free ones, so a run after a run gets the same): each action made
// costs the C library a look at the descriptor limit.
struct SpawnSetUp {
  posix_spawn_file_actions_t actions;
  bool haveActions = false;
  int out = -1;
  int err = -1;
  sigset_t ending = endingSignals();
};

SpawnSetUp& spawnSetUp() {
  static SpawnSetUp setUp;
  return setUp;
}

// Makes the set-up ready for write ends `out` and `err`; the errno value of
// a failure, 0 when it is ready.
int prepareSpawn(int out, int err) {
  SpawnSetUp& setUp = spawnSetUp();
  if (setUp.haveActions && setUp.out == out && setUp.err == err) return 0;
  if (setUp.haveActions) {
    posix_spawn_file_actions_destroy(&setUp.actions);
    setUp.haveActions = false;
  }
  if (const int error = posix_spawn_file_actions_init(&setUp.actions))
    return error;
  if (const int error = setUpDescriptors(setUp.actions, out, err)) {
    posix_spawn_file_actions_destroy(&setUp.actions);
    return error;
  }
  setUp.haveActions = true;
  setUp.out = out;
  setUp.err = err;
  return 0;
}

// Starts `program` with `argv` on the pipes' write ends; the errno value of
// the failure, or 0 with `child` and `start` set (ticksSinceBoot just
// before it; the largest value when unknown, so that nothing counts as
// started since) and
// the group noted as running.
int spawnTool(pid_t& child, unsigned long long& start, const char* program,
              char* const argv[], int out, int err) {
  if (const int error = prepareSpawn(out, err)) return error;
  SpawnSetUp& setUp = spawnSetUp();
  posix_spawnattr_t attributes;
  if (const int error = posix_spawnattr_init(&attributes)) return error;
  int error = setUpAttributes(attributes);
  if (error == 0) {
    // Until the group is noted, a signal that ends us must wait: the tool
    // would be left running unseen.
    sigset_t before;
    sigprocmask(SIG_BLOCK, &setUp.ending, &before);
    // The clock read before the tool starts is no later than its start,
    // and costs no read of /proc.
    if (!ticksSinceBoot(start)) start = ULLONG_MAX;
    // glibc's posix_spawn also reports a failed exec by its result.
    error = posix_spawn(&child, program, &setUp.actions, &attributes, argv,
                        environ);
    if (error == 0) noteRunningTool(child, start);
    sigprocmask(SIG_SETMASK, &before, nullptr);
  }
  posix_spawnattr_destroy(&attributes);
  return error;
}

}  // namespace

Command::Command(const char* program, const std::vector<std::string>& arguments,
                 int timeLimitSeconds, const Executable* executable)
    : limited(timeLimitSeconds > 0),
      deadline(Clock::now() + std::chrono::seconds(timeLimitSeconds)) {
  start(program, arguments, executable);
}

void Command::start(const char* program,
                    const std::vector<std::string>& arguments,
                    const Executable* executable) {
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
  if (executable && !executable->leading.empty()) {
    for (const std::string& word : executable->leading)
      argv.push_back(const_cast<char*>(word.c_str()));
  } else {
    argv.push_back(const_cast<char*>(program));
  }
  for (const std::string& argument : arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // Our ends are read only once the one wait over all of them says they
  // can be, so that a read never blocks.
  pid_t child;
  startFailure =
      spawnTool(child, started, executable ? executable->file.c_str() : program,
                argv.data(), out[1], err[1]);
  if (startFailure == 0) pid = child;
  ::close(out[1]);
  ::close(err[1]);
  if (startFailure != 0) {
    ::close(out[0]);
    ::close(err[0]);
    finished = true;
    return;
  }
  output = out[0];
  messages.adopt(err[0]);
  // Without one (an old kernel, no descriptor left), the end is looked for
  // now and then instead.
  // (glibc 2.36 declares pidfd_open without C linkage, hence the syscall.)
  exitWatch = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

Command::~Command() { finish(); }

bool Command::readLine(std::string_view& line) {
  if (output == -1 || failure != 0) return false;
  while (!lines.nextLine(line)) {
    if (lines.atEnd()) return false;
    if (!lines.makeRoom()) {
      failure = ENOMEM;
      return false;
    }
    // Once the writers have closed the output, what is left in the pipe is
    // read without waiting.
    const bool drained =
        outputClosed && (stage == Stage::kRunning || stage == Stage::kEnded);
    if (!drained && !await(true)) return false;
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
    // Nothing can be waited for (poll refuses more descriptors than the
    // limit allows): what was said is dropped, the end is looked for on
    // every pass, and the clock alone moves the run on.
    messages.closeSource();
    lookForEnd = true;
    sleepMilliseconds(kGroupLook);
  }
  if (ready > 0) {
    if (watched[kOutput].revents & POLLHUP) outputClosed = true;
    if (watched[kEnd].revents != 0) lookForEnd = true;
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

int Command::unreaped() const { return programGone ? -1 : pid; }

bool Command::allGone() {
  reapProgram();
  const bool groupGone = programGone && reapGroup(pid);
  return reapStrayChildren(unreaped(), started) == 0 && groupGone;
}

void Command::killGroup(int signal, Stage next, Clock::time_point now) {
  kill(-pid, signal);
  signalStrayChildren(unreaped(), started, signal);
  stage = next;
  stageEnd = now + kGrace;
}

void Command::endWhatIsLeft(Clock::time_point now) {
  if (allGone()) {
    stage = Stage::kDone;
    return;
  }
  killGroup(SIGTERM, Stage::kTerminating, now);
}

void Command::advance(Clock::time_point now) {
  // While it runs, it is looked for only once its process descriptor says
  // it has ended, or now and then without one.
  if (stage != Stage::kRunning || exitWatch == -1 || lookForEnd) reapProgram();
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
      // What it left running then is ended as a tool past the limit is.
      if ((output == -1 || lines.atEnd()) && messages.atEnd()) {
        endWhatIsLeft(now);
        return;
      }
      if (now < stageEnd) return;
      result.outputHeld = (output != -1 && !lines.atEnd()) ||
                          (messages.source() != -1 && !messages.discardToEnd());
      messages.closeSource();
      if (!result.outputHeld) {
        endWhatIsLeft(now);
        return;
      }
      if (allGone()) {
        stage = Stage::kDone;
        return;
      }
      killGroup(SIGKILL, Stage::kKilling, now);
      return;
    case Stage::kTerminating:
      if (allGone()) {
        stage = Stage::kDone;
        return;
      }
      if (now >= stageEnd) killGroup(SIGKILL, Stage::kKilling, now);
      return;
    case Stage::kKilling:
      if (allGone()) {
        stage = Stage::kDone;
        return;
      }
      // A process orphaned since, by the end of its parent, is ours now.
      signalStrayChildren(unreaped(), started, SIGKILL);
      if (now >= stageEnd) {
        result.leftBehind = !(programGone && reapGroup(pid));
        pid_t named[kMostNamed];
        const std::size_t count = leaveStrayChildrenBehind(
            unreaped(), started, pid, named, kMostNamed);
        result.strayLeftBehind.assign(named, named + count);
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
  forgetRunningTool();
  messages.closeSource();
  closeIfOpen(exitWatch);
  return result;
}
