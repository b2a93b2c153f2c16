// SPDX-License-Identifier: GPL-2.0-or-later
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <thread>

#include "ending_signals.h"
#include "line_buffer.h"
#include "listing.h"
#include "process.h"
#include "runner.h"
#include "test_util.h"

namespace {

// The lines a shell script prints, read the way a tool's output is read.
std::vector<std::string> linesOf(const std::string& script) {
  Command command("/bin/sh", {"-c", script});
  std::vector<std::string> lines;
  std::string_view line;
  while (command.readLine(line)) lines.emplace_back(line);
  EXPECT_EQ(0, command.readError()) << script;
  return lines;
}

// A fresh directory for files a test makes, removed with it.
class ToolDir {
 public:
  ToolDir() {
    std::string pattern = testing::TempDir() + "kelvaro-command-XXXXXX";
    if (mkdtemp(pattern.data())) path = pattern;
  }
  ~ToolDir() { std::filesystem::remove_all(path); }
  std::string file(const char* name) const { return path + "/" + name; }
  // Writes `name` with `text` and `mode`; returns its path.
  std::string write(const char* name, const std::string& text, mode_t mode) {
    std::ofstream(file(name), std::ios::binary) << text;
    chmod(file(name).c_str(), mode);
    return file(name);
  }

  std::string path;
};

// True while the process `pid` runs; a zombie (ended, its parent gone to
// one that does not reap) does not.
bool running(int pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t state = stat.rfind(") ");
  return state != std::string::npos && stat.compare(state + 2, 1, "Z") != 0;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

TEST(Command, ReadsLinesAsPrinted) {
  const struct {
    const char* name;
    const char* script;
    std::vector<std::string> lines;
  } cases[] = {
      {"newline kept", "printf 'a\\nb\\n'", {"a\n", "b\n"}},
      {"last line unterminated", "printf 'a\\nb'", {"a\n", "b"}},
      {"NUL ends the line", "printf 'ab\\000cd\\nef\\n'", {"ab", "ef\n"}},
      {"NUL in the last line", "printf 'a\\nb\\000c'", {"a\n", "b"}},
      {"CR stays", "printf 'a\\r\\n'", {"a\r\n"}},
      {"empty lines", "printf '\\n\\n'", {"\n", "\n"}},
      {"nothing printed", "true", {}},
      {"lines in pieces",
       "printf 'a'; sleep 0.1; printf 'b\\nc'; sleep 0.1; "
       "printf 'd\\n'",
       {"ab\n", "cd\n"}},
      {"long line whole",
       "printf '%0200000d\\n' 0",
       {std::string(200000, '0') + "\n"}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.lines, linesOf(c.script)) << c.name;
}

// No shell stands between: the program gets exactly the argument vector
// given, whatever bytes an argument holds, with the program's path as
// argv[0].
TEST(Command, PassesTheArgumentsExactlyAsGiven) {
  ToolDir dir;
  const std::string tool =
      dir.write("tool",
                "#!/bin/sh\nprintf '<%s>\\n' \"$0\"\n"
                "for a; do printf '[%s]\\n' \"$a\"; done\n",
                0755);
  const std::vector<std::string> arguments = {
      "/dev/sda", "",   "a b", "it's", "$(touch x)", "`touch y`",
      "*",        "-n", "\t",  ";|&>", "\xff\x01"};
  Command command(tool.c_str(), arguments);
  ASSERT_EQ(0, command.startError());
  std::vector<std::string> lines;
  std::string_view line;
  while (command.readLine(line)) lines.emplace_back(line);
  std::vector<std::string> expected = {"<" + tool + ">\n"};
  for (const std::string& argument : arguments)
    expected.push_back("[" + argument + "]\n");
  EXPECT_EQ(expected, lines);
  EXPECT_FALSE(std::filesystem::exists(dir.file("x")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("y")));
}

// The tool starts with /dev/null as standard input, pipes as standard output
// and error, nothing else open (not even what we leave open without
// close-on-exec), a process group of its own, and every signal at its
// default and unblocked, whatever we ignore or block.
TEST(Command, StartsTheToolWithOnlyWhatItNeeds) {
  const int leaked = open("/dev/null", O_RDONLY);  // no O_CLOEXEC
  ASSERT_GE(leaked, 3);
  sigset_t blocked;
  sigset_t saved;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigprocmask(SIG_BLOCK, &blocked, &saved);
  const auto savedPipe = std::signal(SIGPIPE, SIG_IGN);
  const auto savedHangup = std::signal(SIGHUP, SIG_IGN);
  const std::string fd = std::to_string(leaked);
  const std::vector<std::string> lines = linesOf(
      "readlink /proc/$$/fd/0; for f in 0 1 2 3 4 5 6 7 8 9 " + fd +
      "; do [ -e /proc/$$/fd/$f ] && printf ' %s' $f; done; echo; "
      "readlink /proc/$$/fd/1 | cut -c1-5; readlink /proc/$$/fd/2 | cut -c1-5; "
      "set -- $(cat /proc/$$/stat); [ \"$1\" = \"$5\" ] && echo own group; "
      // The shell reads its own status, not forking meanwhile: while it
      // forks, it blocks signals for a moment.
      "while read -r key value; do case $key in SigBlk:|SigIgn:) "
      "echo $value;; esac; done < /proc/$$/status");
  std::signal(SIGHUP, savedHangup);
  std::signal(SIGPIPE, savedPipe);
  sigprocmask(SIG_SETMASK, &saved, nullptr);
  close(leaked);
  ASSERT_EQ(7u, lines.size()) << testing::PrintToString(lines);
  const std::vector<std::string> start(lines.begin(), lines.begin() + 5);
  EXPECT_EQ((std::vector<std::string>{"/dev/null\n", " 0 1 2\n", "pipe:\n",
                                      "pipe:\n", "own group\n"}),
            start);
  EXPECT_EQ(0u, std::stoull(lines[5], nullptr, 16)) << "blocked signals";
  // Only the two we ignored are looked at: the two real-time signals glibc
  // keeps for itself are passed on as our own parent left them.
  const unsigned long long ignored = std::stoull(lines[6], nullptr, 16);
  EXPECT_EQ(0u, ignored & (1ull << (SIGPIPE - 1) | 1ull << (SIGHUP - 1)))
      << "ignored signals " << lines[6];
}

// What the tool writes on its standard error reaches ours.
TEST(Command, PassesStandardErrorOn) {
  ToolDir dir;
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  const int file = open(dir.file("stderr").c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(file, 0);
  dup2(file, STDERR_FILENO);
  const std::vector<std::string> lines =
      linesOf("echo one >&2; echo out; sleep 0.1; printf 'two\\nthree' >&2");
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(file);
  EXPECT_EQ(std::vector<std::string>{"out\n"}, lines);
  EXPECT_EQ("one\ntwo\nthree", readFile(dir.file("stderr")));
}

namespace {

// The set-up call of posix_spawn that is made to fail, by name; none when
// null. The test binary's own definitions below stand in for the C
// library's, which they call otherwise.
const char* failingCall = nullptr;

}  // namespace

// Each stand-in fails with ENOMEM when it is the failing call, and is the C
// library's function otherwise.
#define KELVARO_FAILABLE(name, parameters, arguments)                       \
  extern "C" int name parameters noexcept {                                 \
    if (failingCall && std::strcmp(failingCall, #name) == 0) return ENOMEM; \
    static const auto next =                                                \
        reinterpret_cast<int(*) parameters>(dlsym(RTLD_NEXT, #name));       \
    return next arguments;                                                  \
  }

KELVARO_FAILABLE(posix_spawn_file_actions_init,
                 (posix_spawn_file_actions_t * actions), (actions))
KELVARO_FAILABLE(posix_spawn_file_actions_addopen,
                 (posix_spawn_file_actions_t* __restrict actions, int fd,
                  const char* __restrict path, int flags, mode_t mode),
                 (actions, fd, path, flags, mode))
KELVARO_FAILABLE(posix_spawn_file_actions_adddup2,
                 (posix_spawn_file_actions_t * actions, int fd, int to),
                 (actions, fd, to))
KELVARO_FAILABLE(posix_spawn_file_actions_addclosefrom_np,
                 (posix_spawn_file_actions_t * actions, int from),
                 (actions, from))
KELVARO_FAILABLE(posix_spawnattr_init, (posix_spawnattr_t * attributes),
                 (attributes))
KELVARO_FAILABLE(posix_spawnattr_setsigmask,
                 (posix_spawnattr_t* __restrict attributes,
                  const sigset_t* __restrict mask),
                 (attributes, mask))
KELVARO_FAILABLE(posix_spawnattr_setsigdefault,
                 (posix_spawnattr_t* __restrict attributes,
                  const sigset_t* __restrict signals),
                 (attributes, signals))
KELVARO_FAILABLE(posix_spawnattr_setpgroup,
                 (posix_spawnattr_t * attributes, pid_t group),
                 (attributes, group))
KELVARO_FAILABLE(posix_spawnattr_setflags,
                 (posix_spawnattr_t * attributes, short flags),
                 (attributes, flags))

// A tool is never started without one of the things it must start with
// (/dev/null as its input, its pipes, nothing else open, its own group,
// default signals): when any set-up call fails, nothing starts, and the
// failure is the start's.
TEST(Command, NothingStartsWhenASetUpCallFails) {
  ToolDir dir;
  const std::string ran = dir.file("ran");
  const char* const calls[] = {
      "posix_spawn_file_actions_init",
      "posix_spawn_file_actions_addopen",
      "posix_spawn_file_actions_adddup2",
      "posix_spawn_file_actions_addclosefrom_np",
      "posix_spawnattr_init",
      "posix_spawnattr_setsigmask",
      "posix_spawnattr_setsigdefault",
      "posix_spawnattr_setpgroup",
      "posix_spawnattr_setflags",
  };
  for (const char* call : calls) {
    failingCall = call;
    int error;
    int pid;
    {
      Command command("/bin/sh", {"-c", ": > " + ran});
      error = command.startError();
      pid = command.processId();
    }
    failingCall = nullptr;
    EXPECT_EQ(ENOMEM, error) << call;
    EXPECT_EQ(-1, pid) << call;
    EXPECT_FALSE(std::filesystem::exists(ran)) << call << ": the tool ran";
  }
  Command command("/bin/sh", {"-c", ": > " + ran});
  EXPECT_EQ(0, command.startError()) << "with every call made";
  command.finish();
  EXPECT_TRUE(std::filesystem::exists(ran));
}

// Every way a program can fail to start is told by its errno, the exec
// failures included.
TEST(Command, TellsWhyTheProgramCouldNotStart) {
  ToolDir dir;
  const struct {
    const char* name;
    std::string program;
    int error;
  } cases[] = {
      {"runs", dir.write("runs", "#!/bin/sh\n", 0755), 0},
      {"missing", dir.file("missing"), ENOENT},
      {"not executable", dir.write("plain", "#!/bin/sh\n", 0644), EACCES},
      {"directory", dir.path, EACCES},
      {"bad interpreter", dir.write("bad", "#!/nonexistent\n", 0755), ENOENT},
      {"no format",
       dir.write("junk",
                 "\x7f"
                 "ELF junk\n",
                 0755),
       ENOEXEC},
      {"interpreter not executable",
       dir.write("indirect", "#!" + dir.file("plain") + "\n", 0755), EACCES},
  };
  for (const auto& c : cases) {
    Command command(c.program.c_str(), {});
    EXPECT_EQ(c.error, command.startError()) << c.name;
    EXPECT_EQ(c.error == 0, command.processId() > 0) << c.name;
    std::string_view line;
    EXPECT_FALSE(command.readLine(line)) << c.name;
    EXPECT_EQ(c.error == 0, command.finish().waitStatus.has_value()) << c.name;
  }
}

// With no descriptor left for its pipes, nothing starts.
TEST(Command, WithoutDescriptorsNothingStarts) {
  const int probe = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  close(probe);  // the lowest free descriptor
  rlimit saved;
  getrlimit(RLIMIT_NOFILE, &saved);
  rlimit few = saved;
  few.rlim_cur = static_cast<rlim_t>(probe) + 1;  // room for one pipe end
  setrlimit(RLIMIT_NOFILE, &few);
  int error;
  {
    Command command("/bin/true", {});
    error = command.startError();
  }
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(EMFILE, error);
}

// finish() hands back how the program ended, once, and ends reading.
TEST(Command, FinishGivesTheWaitStatus) {
  const struct {
    const char* script;
    bool exited;
    int code;  // exit status, or the signal that ended it
  } cases[] = {
      {"true", true, 0},
      {"printf 'a\\nb\\n'; exit 4", true, 4},
      {"exit 126", true, 126},
      {"exit 127", true, 127},
      {"kill -KILL $$", false, SIGKILL},
      {"kill -SEGV $$", false, SIGSEGV},
  };
  for (const auto& c : cases) {
    Command command("/bin/sh", {"-c", c.script});
    std::string_view line;
    while (command.readLine(line)) {
    }
    const ToolResult result = command.finish();
    ASSERT_TRUE(result.waitStatus) << c.script;
    EXPECT_FALSE(result.timedOut) << c.script;
    EXPECT_EQ(c.exited, WIFEXITED(*result.waitStatus)) << c.script;
    EXPECT_EQ(c.code, c.exited ? WEXITSTATUS(*result.waitStatus)
                               : WTERMSIG(*result.waitStatus))
        << c.script;
    EXPECT_EQ(result.waitStatus, command.finish().waitStatus) << c.script;
    EXPECT_FALSE(command.readLine(line)) << c.script;
  }
}

// A program still running at the time limit is ended with its whole group,
// by SIGTERM or, if it ignores that, SIGKILL after the grace, and no status
// of its own is kept; one that closes its output and goes on is still
// bounded by the limit. None holds us much beyond limit and grace.
TEST(Command, TimeLimitEndsTheProgramAndItsGroup) {
  ToolDir dir;
  const struct {
    const char* name;
    std::string script;
    std::vector<std::string> lines;
    double atMost;  // seconds
  } cases[] = {
      {"sleeping", "echo a; sleep 30", {"a\n"}, 1.9},
      {"ignores SIGTERM",
       "trap '' TERM; echo a; sleep 30; sleep 30",
       {"a\n"},
       2.9},
      {"output closed", "exec >&-; sleep 30", {}, 1.9},
      {"child of its own",
       "sleep 30 & echo $! > " + dir.file("child") + "; wait",
       {},
       1.9},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    Command command("/bin/sh", {"-c", c.script}, 1);
    std::vector<std::string> lines;
    std::string_view line;
    while (command.readLine(line)) lines.emplace_back(line);
    const ToolResult result = command.finish();
    const double took = secondsSince(start);
    EXPECT_EQ(c.lines, lines) << c.name;
    EXPECT_TRUE(result.timedOut) << c.name;
    EXPECT_FALSE(result.leftBehind) << c.name;
    EXPECT_FALSE(result.waitStatus) << c.name;
    EXPECT_EQ(0, command.readError()) << c.name;
    EXPECT_GE(took, 0.9) << c.name;
    EXPECT_LE(took, c.atMost) << c.name;
  }
  // The group went with the shell: its sleeping child is gone too.
  const int child = std::stoi(readFile(dir.file("child")));
  for (int tries = 0; running(child) && tries < 100; ++tries) usleep(10'000);
  EXPECT_FALSE(running(child)) << "child " << child << " still there";
}

// A program that ends in time is not ended: its own status is kept.
TEST(Command, ProgramWithinTheLimitKeepsItsStatus) {
  Command command("/bin/sh", {"-c", "sleep 0.2; echo a; exit 3"}, 5);
  std::string_view line;
  ASSERT_TRUE(command.readLine(line));
  EXPECT_FALSE(command.readLine(line));
  const ToolResult result = command.finish();
  EXPECT_FALSE(result.timedOut);
  ASSERT_TRUE(result.waitStatus);
  EXPECT_EQ(3, WEXITSTATUS(*result.waitStatus));
}

namespace {

// Standard error on a pipe read slowly, at about 1 MB/s (a reader that
// sleeps between small reads), while it lives: a write of ours to it may
// block. What arrives is counted in `received` and dropped.
class SlowStandardError {
 public:
  explicit SlowStandardError(std::size_t& count) : received(count) {
    received = 0;
    std::fflush(stderr);
    saved = dup(STDERR_FILENO);
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    dup2(ends[1], STDERR_FILENO);
    close(ends[1]);
    reader = std::thread([this, from = ends[0]] {
      char piece[1024];
      ssize_t n;
      while ((n = read(from, piece, sizeof piece)) > 0) {
        received += static_cast<std::size_t>(n);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      close(from);
    });
  }
  ~SlowStandardError() {
    dup2(saved, STDERR_FILENO);  // the pipe's last write end goes
    close(saved);
    if (reader.joinable()) reader.join();
  }

  SlowStandardError(const SlowStandardError&) = delete;
  SlowStandardError& operator=(const SlowStandardError&) = delete;

 private:
  std::size_t& received;
  int saved = -1;
  std::thread reader;
};

// True once no process of the group `group` is left, waiting a little for
// the kernel to take what was killed.
bool groupGone(int group) {
  for (int tries = 0; tries < 100; ++tries) {
    while (waitpid(-group, nullptr, WNOHANG) > 0) {
    }
    if (kill(-group, 0) == -1 && errno == ESRCH) return true;
    usleep(10'000);
  }
  return false;
}

}  // namespace

// Whatever a program writes, and whatever the processes it starts keep
// open, one run costs at most its time limit, the grace after SIGTERM and
// one second more (the grace after SIGKILL, or the second a process the
// program started may hold its output after the program's end); and no
// process of its group is left once finish() returns. Standard error is
// read slowly throughout, so that passing on a flood blocks if anything
// does.
TEST(Command, EveryRunEndsWithinItsBoundAndLeavesNoProcess) {
  ToolDir dir;
  constexpr int kLimit = 2;
  constexpr double kBound = kLimit + 1 + 1;
  const struct {
    const char* name;
    std::string script;
    int limit;
    bool timedOut;
    bool outputHeld;
    int status;  // exit status when neither, else unused
    double atLeast;
  } cases[] = {
      {"flood on standard error, output open", "exec yes flood 3>&1 >&2",
       kLimit, true, false, 0, kLimit - 0.1},
      {"flood from a child, output open", "yes flood >&2 & echo a; wait",
       kLimit, true, false, 0, kLimit - 0.1},
      {"child ignores SIGTERM, the leader dies of it",
       "sh -c \"trap '' TERM; exec sleep 30\" & wait", kLimit, true, false, 0,
       kLimit + 0.9},
      {"descendant holds the output after the end", "sleep 30 & exit 3", 30,
       false, true, 3, 0.9},
      {"descendant floods standard error after the end",
       "(exec >&-; yes flood >&2) & exit 4", 30, false, true, 4, 0.9},
      {"descendant holds the output, no limit", "sleep 30 & exit 5", 0, false,
       true, 5, 0.9},
  };
  for (const auto& c : cases) {
    std::size_t passedOn;
    SlowStandardError slow(passedOn);
    const auto start = std::chrono::steady_clock::now();
    Command command("/bin/sh", {"-c", c.script}, c.limit);
    const int group = command.processId();
    ASSERT_GT(group, 0) << c.name;
    std::string_view line;
    while (command.readLine(line)) {
    }
    const ToolResult result = command.finish();
    const double took = secondsSince(start);
    EXPECT_EQ(c.timedOut, result.timedOut) << c.name;
    EXPECT_EQ(c.outputHeld, result.outputHeld) << c.name;
    EXPECT_FALSE(result.leftBehind) << c.name;
    if (c.timedOut) {
      EXPECT_FALSE(result.waitStatus) << c.name;
    } else {
      ASSERT_TRUE(result.waitStatus) << c.name;
      EXPECT_EQ(c.status, WEXITSTATUS(*result.waitStatus)) << c.name;
    }
    EXPECT_GE(took, c.atLeast) << c.name;
    EXPECT_LE(took, (c.limit > 0 ? c.limit : 0) + 2.0) << c.name;
    EXPECT_LE(took, kBound) << c.name;
    EXPECT_TRUE(groupGone(group)) << c.name << ": a process of the group left";
  }
}

// A helper that left the program's group (setsid) and holds its output is
// not waited for past the second after the program's end, and is not taken
// for the program running on.
TEST(Command, DetachedHelperHoldingTheOutputIsNotWaitedFor) {
  ToolDir dir;
  const auto start = std::chrono::steady_clock::now();
  Command command("/bin/sh", {"-c", "setsid sleep 30 & echo $!"}, 30);
  std::string_view line;
  ASSERT_TRUE(command.readLine(line));
  const int helper = std::stoi(std::string(line));
  EXPECT_FALSE(command.readLine(line));
  const ToolResult result = command.finish();
  EXPECT_LT(secondsSince(start), 2.0);
  EXPECT_TRUE(result.outputHeld);
  EXPECT_FALSE(result.timedOut);
  EXPECT_FALSE(result.leftBehind);
  ASSERT_TRUE(result.waitStatus);
  EXPECT_EQ(0, WEXITSTATUS(*result.waitStatus));
  kill(helper, SIGKILL);
}

// What a program writes on its standard error before it ends is all passed
// on, also when our standard error is slow to take it; a program that ends
// with nothing left open is not said to hold anything.
TEST(Command, PassesOnAllTheProgramSaidBeforeItsEnd) {
  constexpr std::size_t kSaid = 300'000;  // several pipes' worth
  std::size_t passedOn;
  ToolResult result;
  {
    SlowStandardError slow(passedOn);
    Command command(
        "/bin/sh",
        {"-c", "head -c " + std::to_string(kSaid) + " /dev/zero >&2"}, 30);
    std::string_view line;
    EXPECT_FALSE(command.readLine(line));
    result = command.finish();
  }
  EXPECT_EQ(kSaid, passedOn);
  EXPECT_FALSE(result.outputHeld);
  ASSERT_TRUE(result.waitStatus);
  EXPECT_EQ(0, WEXITSTATUS(*result.waitStatus));
}

// The destructor of a program not finished waits for it: no zombie is left,
// and the program ran to its end.
TEST(Command, DestructorWaitsForTheProgram) {
  ToolDir dir;
  const std::string done = dir.file("done");
  int pid;
  {
    Command command("/bin/sh", {"-c", "sleep 0.3; : > " + done});
    pid = command.processId();
    ASSERT_GT(pid, 0);
  }
  EXPECT_TRUE(std::filesystem::exists(done));
  EXPECT_EQ(-1, kill(pid, 0)) << "process " << pid << " not reaped";
  EXPECT_EQ(ESRCH, errno);
}

// Lines do not depend on where the pieces of the input end.
TEST(LineBuffer, SplitsPiecesIntoLines) {
  // A NUL byte ends its line, also when another line before it had one,
  // and when two stand in one line.
  const std::string text = std::string("ab\ncd\0x\n\n\0e\nf\0\0g\nlast", 21);
  for (std::size_t piece = 1; piece <= text.size(); ++piece) {
    LineBuffer buffer;
    std::vector<std::string> lines;
    std::string_view line;
    for (std::size_t at = 0;;) {
      while (buffer.nextLine(line)) lines.emplace_back(line);
      if (buffer.atEnd()) break;
      ASSERT_TRUE(buffer.makeRoom());
      const std::size_t count = std::min(piece, text.size() - at);
      std::memcpy(buffer.space(), text.data() + at, count);
      buffer.added(count);
      at += count;
    }
    EXPECT_EQ((std::vector<std::string>{"ab\n", "cd", "\n", "", "f", "last"}),
              lines)
        << "pieces of " << piece;
  }
}

// A failure to read must never look like the end of the input: a reader
// that took it for the end would lose the lines that follow.
TEST(LineReader, TellsAReadErrorFromTheEnd) {
  const std::string dir = testing::TempDir();
  FILE* directory = std::fopen(dir.c_str(), "r");  // opens, cannot be read
  ASSERT_NE(nullptr, directory) << dir;
  {
    LineReader reader(directory);
    std::string_view line;
    EXPECT_FALSE(reader.next(line));
    EXPECT_EQ(EISDIR, reader.error());
    EXPECT_FALSE(reader.next(line)) << "reading stays over after a failure";
  }
  std::fclose(directory);

  std::string text = "a\nb";
  FILE* memory = fmemopen(text.data(), text.size(), "r");
  ASSERT_NE(nullptr, memory);
  {
    LineReader reader(memory);
    std::string_view line;
    ASSERT_TRUE(reader.next(line));
    EXPECT_EQ("a\n", line);
    ASSERT_TRUE(reader.next(line));
    EXPECT_EQ("b", line);
    EXPECT_FALSE(reader.next(line));
    EXPECT_EQ(0, reader.error());
  }
  std::fclose(memory);
}

// What keeps a tool from being there, in the words the error line shows;
// whether it can be executed is for the start to tell.
TEST(ToolProblem, NamesWhatKeepsAToolAway) {
  ToolDir dir;
  dir.write("runnable", "#!/bin/sh\n", 0755);
  dir.write("plain", "text\n", 0644);
  mkdir(dir.file("folder").c_str(), 0755);
  ASSERT_EQ(0, symlink("runnable", dir.file("link").c_str()));
  ASSERT_EQ(0, symlink("nowhere", dir.file("dangling").c_str()));
  const struct {
    const char* name;
    std::string problem;
  } cases[] = {
      {"runnable", ""},
      {"link", ""},
      {"plain", ""},
      {"missing", std::strerror(ENOENT)},
      {"dangling", std::strerror(ENOENT)},
      {"folder", "not a regular file"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.problem, toolProblem(dir.file(c.name).c_str())) << c.name;
}
