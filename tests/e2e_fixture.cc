// SPDX-License-Identifier: GPL-2.0-or-later
#include "e2e_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "test_util.h"

std::string logCall(const std::string& tool) {
  return "{ printf '%s' " + tool +
         "; printf ' [%s]' \"$@\"; echo; } >> calls.log\n";
}

std::string catFixture(const std::string& name) {
  return "cat " + shellQuote(fixture(name)) + "\n";
}

std::string replay(
    const std::string& arg,
    const std::vector<std::pair<std::string, std::string>>& outputs) {
  std::string text = "case \"" + arg + "\" in\n";
  for (const auto& [path, file] : outputs)
    text += shellQuote(path) + ") " + catFixture(file) + " ;;\n";
  return text + "esac\n";
}

std::string hwinfoLines(const std::vector<std::string>& nodes) {
  std::string text = "printf '%s\\n' 'disk:'";
  for (const std::string& node : nodes) {
    std::string line = "  " + node;
    // Pads the node to a column of 22 characters but does not cut it: "  /dev/sda" has 10
    // characters and gets 12 spaces, while a longer node keeps its full length.
    line.resize(std::max<std::size_t>(line.size(), 22), ' ');
    // Each line is one more argument to the printf above, which repeats its format for every
    // argument. With no nodes only the "disk:" heading is printed.
    text += " " + shellQuote(line + " QEMU HARDDISK");
  }
  return text + "\n";
}

std::string block(const std::string& path, const BlockValues& values) {
  return "Path:          " + path + "\nModelFamily:   " + values.family +
         "\nModelName:     " + values.model +
         "\nCapacity:      " + values.capacity +
         "\nSerial:        " + values.serial +
         "\nPowerOnHours:  " + values.hours +
         "\nPowerCycle:   " + values.cycles +
         "\nErrorCount:    " + values.errors + "\n\n";
}

std::string emptyBlock(const std::string& path) { return block(path); }

std::string report(const std::string& blocks) {
  return kOpeningRule + blocks + kClosingRule;
}

std::string smartctlCall(const std::string& path) {
  return "smartctl [--json] [-a] [" + path + "]\n";
}

std::string uuidError(const std::string& path) {
  return std::string(kStartLines) +
         "[ERROR] different uuid found than in ignore file:" + path + "\n";
}

std::string toolMissing(const std::string& tool, const std::string& reason) {
  return "[ERROR] " + toolMissingMessage(tool, reason) + "\n";
}

// The text carries the kWorkingDirectory mark in place of a real path, since the directory is made
// anew for each test; runCase puts the path in before it compares.
std::string toolMissingMessage(const std::string& tool,
                               const std::string& reason) {
  return std::string("the working directory ") + kWorkingDirectory +
         " lacks ./" + tool + " (" + reason +
         "): cd into the working directory kelvaro-setup made, or make one "
         "with kelvaro-setup DIR";
}

std::string ignoreError(const std::string& reason) {
  return "[ERROR] cannot read ignoreDrives.conf: " + reason + "\n";
}

std::string stopOnStandardError(const std::string& out) {
  constexpr std::string_view kTag = "[ERROR] ";
  const std::size_t at = out.rfind(kTag);
  // The tag found must begin the last line, so the first newline after it has to be the final
  // byte. For "[ERROR] x\n" the tag is at 0 and the newline at 9, and 9 + 1 equals the size of 10.
  // Without a newline, npos + 1 wraps to 0, which cannot equal the size of a text that holds the
  // tag.
  if (at == std::string::npos || out.find('\n', at) + 1 != out.size()) {
    ADD_FAILURE() << "no [ERROR] line ends " << out;
    return "";
  }
  return "kelvaro: error: " + out.substr(at + kTag.size());
}

std::string readError(const std::string& tool, const std::string& reason) {
  return "[ERROR] cannot read the output of ./" + tool + ": " + reason + "\n";
}

std::string udevRecord(const std::optional<std::string>& id) {
  std::string text =
      "S:disk/by-id/ata-QEMU_HARDDISK_QM00001\n"
      "S:disk/by-path/pci-0000:00:1f.2-ata-1\n"
      "W:4\n"
      "I:2145873\n"
      "E:ID_ATA=1\n"
      "E:ID_TYPE=disk\n"
      "E:ID_BUS=ata\n"
      "E:ID_SERIAL=QEMU_HARDDISK_QM00001\n";
  // Without an id both partition table lines are left out, as for a disk with no table. An id of 8
  // characters, such as "1234abcd", is recorded as a dos table and an id of another length as gpt.
  if (id)
    text += "E:ID_PART_TABLE_UUID=" + *id +
            "\nE:ID_PART_TABLE_TYPE=" + (id->size() == 8 ? "dos" : "gpt") +
            "\n";
  return text + "G:systemd\nQ:systemd\nV:1\n";
}

// The fill character goes into a single-quoted tr operand, so it must be one that neither the
// shell quotes nor tr treats specially, such as a letter. The command ends without a newline, so
// more shell words can follow it.
std::string bytes(std::size_t count, char fill) {
  return "head -c " + std::to_string(count) + " /dev/zero | tr '\\0' '" + fill +
         "'";
}

E2eCase& E2eCase::hwinfo(std::string body) {
  hwinfoBody = std::move(body);
  return *this;
}

E2eCase& E2eCase::blkid(std::string body) {
  blkidBody = std::move(body);
  return *this;
}

E2eCase& E2eCase::smartctl(std::string body) {
  smartctlBody = std::move(body);
  return *this;
}

E2eCase& E2eCase::ignoreFile(std::string text) {
  ignoreText = [text = std::move(text)] {
    return std::optional<std::string>(text);
  };
  return *this;
}

// Stores the function instead of its result: build runs when runCase asks for the text, not when
// the case is described.
E2eCase& E2eCase::ignoreFileFrom(std::function<std::string()> build) {
  ignoreText = [build = std::move(build)] {
    return std::optional<std::string>(build());
  };
  return *this;
}

// The text is put in front of the command as it stands, so it must end in something that lets a
// command follow, such as "&& " or "; ".
E2eCase& E2eCase::prefix(std::string text) {
  prefixText = std::move(text);
  return *this;
}

E2eCase& E2eCase::out(std::string text) {
  outText = [text = std::move(text)] { return text; };
  return *this;
}

E2eCase& E2eCase::outFrom(std::function<std::string()> build) {
  outText = std::move(build);
  return *this;
}

E2eCase& E2eCase::status(int code) {
  exitStatus = code;
  return *this;
}

E2eCase& E2eCase::calls(std::string text) {
  callsText = [text = std::move(text)] { return text; };
  return *this;
}

E2eCase& E2eCase::callsFrom(std::function<std::string()> build) {
  callsText = std::move(build);
  return *this;
}

// Calls add up. Every part must occur somewhere in standard error, in whatever order, and other
// text around the parts is accepted; stderrIs compares the whole text instead.
E2eCase& E2eCase::stderrHas(std::string text) {
  stderrParts.push_back(std::move(text));
  return *this;
}

E2eCase& E2eCase::stderrEmpty() {
  stderrMustBeEmpty = true;
  return *this;
}

E2eCase& E2eCase::stderrIs(std::string text) {
  stderrText = std::move(text);
  return *this;
}

// Permits the file but does not demand it: expectNoOtherFile looks at the files that exist and
// does not miss an absent one.
E2eCase& E2eCase::leavesFile(std::string name) {
  leftFiles.insert(std::move(name));
  return *this;
}

// A limit of zero or less makes runShell wait without a deadline.
E2eCase& E2eCase::timeLimit(int seconds) {
  limitSeconds = seconds;
  return *this;
}

E2eCase& E2eCase::takesAtMost(double seconds) {
  atMostSeconds = seconds;
  return *this;
}

E2eCase& E2eCase::usesAtMostCpu(double seconds) {
  cpuSeconds = seconds;
  return *this;
}

// The run must write the number of a process group into this file. The name is copied into the
// permitted files before it is moved, because the second use leaves it unspecified.
E2eCase& E2eCase::noGroupLeft(std::string name) {
  leftFiles.insert(name);
  groupFile = std::move(name);
  return *this;
}

// The words reach the shell unquoted, so it splits them into a command and its options. The space
// added here separates them from the program that follows, as the one in arguments() separates the
// program from its own words.
E2eCase& E2eCase::wrapper(std::string words) {
  wrapperWords = std::move(words) + " ";
  return *this;
}

E2eCase& E2eCase::arguments(std::string words) {
  argumentWords = " " + std::move(words);
  return *this;
}

E2eCase& E2eCase::asUnprivilegedUser() {
  unprivileged = true;
  return *this;
}

// The reason completes the skip message "not run as root, and ...", so it should read as a clause.
E2eCase& E2eCase::asRoot(std::string reason) {
  rootReason = std::move(reason);
  return *this;
}

E2eCase& E2eCase::memoryLimit(long kibibytes) {
  memoryKibibytes = kibibytes;
  return *this;
}

E2eCase& E2eCase::madeUpDisk(std::string node,
                             std::optional<std::string> record,
                             std::string recordMode) {
  madeUpDisks.push_back(
      {std::move(node), std::move(record), std::move(recordMode)});
  return *this;
}

E2eCase& E2eCase::skippedUnderARunner(std::string why) {
  runnerSkip = std::move(why);
  return *this;
}

E2eCase& E2eCase::skippedWhenSanitized(std::string why) {
  sanitizerSkip = std::move(why);
  return *this;
}

// GoogleTest finds this by its name and argument type when it prints a parameter; otherwise it
// would fall back to showing the raw bytes of the case.
void PrintTo(const E2eCase& c, std::ostream* os) { *os << c.name(); }

namespace {

// Every noted stand-in writes its pid, so that the test can see it has
// ended, and which of its standard descriptors 0, 1 and 2 it was started
// with.
constexpr const char* kNoteProcess =
    "echo $$ >> pids.log\n"
    "for fd in 0 1 2; do [ -e /proc/$$/fd/$fd ] && printf ' %s' $fd; done "
    ">> fds.log; echo >> fds.log\n";

// Files any run may leave in the working directory: the tools, the ignore
// file and what the stand-ins and the tests write.
const std::set<std::string> kExpectedFiles = {
    "hwinfo",   "blkid",   "smartctl",   "ignoreDrives.conf", "calls.log",
    "pids.log", "fds.log", "stderr.log", "status.log"};

// The sanitizers reserve terabytes of address space at start.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// How a case runs the program as an unprivileged user, and the copy of the
// program it runs: the build directory may be closed to that user. The user
// id is one no account has, made from the test process's own pid, so that
// no other process has it: a limit on the user's processes (prlimit
// --nproc) then counts only this run's, whatever other tests run at once.
std::string asUnprivilegedUserWords() {
  constexpr unsigned long kFirstUnusedId = 2'000'000'000;
  // The test process with pid 1234 gets the id 2000001234. The sum stays well within a 32-bit user
  // id for the pids Linux hands out.
  const std::string id =
      std::to_string(kFirstUnusedId + static_cast<unsigned long>(getpid()));
  return "setpriv --reuid=" + id + " --regid=" + id + " --clear-groups";
}
constexpr const char* kUserCopy = "kelvaro-as-nobody";

// Shell words that start what follows them in a mount namespace of its own
// with the made-up /dev and /run of `disks` (E2eCase::madeUpDisk). The
// namespace's mounts go when its last process ends.
std::string madeUpDisksWords(const std::vector<E2eCase::MadeUpDisk>& disks) {
  // The steps are joined with && so that a failed mount or mknod stops the shell before the
  // program starts. The new /dev hides the real one, which is why null and zero have to be made
  // again; the text from bytes() reads /dev/zero, for example.
  std::string setup =
      "mount -t tmpfs -o mode=0755 kelvaro-dev /dev && "
      "mknod -m 0666 /dev/null c 1 3 && mknod -m 0666 /dev/zero c 1 5 && "
      "mount -t tmpfs -o mode=0755 kelvaro-run /run && "
      "mkdir -p -m 0755 /run/udev /run/udev/data";
  int minor = 0;
  for (const E2eCase::MadeUpDisk& disk : disks) {
    const std::string numbers =
        std::to_string(kMadeUpMajor) + " " + std::to_string(minor);
    setup += " && mknod -m 0660 " + shellQuote(disk.node) + " b " + numbers;
    // A disk without a record still gets its node, so a case can show a device that udev knows
    // nothing about.
    if (disk.record) {
      const std::string record =
          shellQuote("/run/udev/data/b" + std::to_string(kMadeUpMajor) + ":" +
                     std::to_string(minor));
      setup += " && printf %s " + shellQuote(*disk.record) + " > " + record +
               " && chmod " + disk.recordMode + " " + record;
    }
    // Steps by 16 because Linux numbers SCSI disks that way, the whole disk first and then 15
    // partitions. The second disk gets minor 16, and its record file ends in ":16".
    minor += 16;
  }
  // The setup is quoted once more to stay a single word for sh -c. The trailing "sh" becomes $0,
  // so the words a caller appends become "$@", which exec runs in the same process once the mounts
  // are ready. Private propagation keeps those mounts from spreading to the rest of the system.
  return "unshare --mount --propagation private sh -c " +
         shellQuote(setup + " && exec \"$@\"") + " sh ";
}

// Texts up to this size are compared in full in a failure message; larger
// ones only around the first byte that differs.
constexpr std::size_t kWholeTextShown = 4096;

// Compares texts of any size without printing megabytes when they differ.
void expectSameText(const std::string& expected, const std::string& actual,
                    const char* what) {
  if (expected == actual) return;
  if (expected.size() <= kWholeTextShown && actual.size() <= kWholeTextShown) {
    EXPECT_EQ(expected, actual) << what;
    return;
  }
  // If one text is the beginning of the other, the loop stops at the length of the shorter one.
  // That position is still valid for substr, which then shows an empty or shortened piece.
  std::size_t at = 0;
  while (at < expected.size() && at < actual.size() &&
         expected[at] == actual[at])
    ++at;
  // Shows 40 bytes before the difference where there are that many: a difference at byte 5000
  // prints bytes 4960 to 5079 of each text.
  const std::size_t from = at < 40 ? 0 : at - 40;
  ADD_FAILURE() << what << " differs at byte " << at << " of "
                << expected.size() << " expected, " << actual.size()
                << " got\n  expected: "
                << testing::PrintToString(expected.substr(from, 120))
                << "\n  got:      "
                << testing::PrintToString(actual.substr(from, 120));
}

// True while the process `pid` still runs in `dir`; a pid taken over since
// by another process does not count.
bool runningIn(int pid, const std::string& dir) {
  // A link that cannot be read, as when the process has ended, counts as not running instead of
  // throwing. The test directory is made canonical because /proc gives a resolved path, while the
  // temporary directory may be reached through a symbolic link.
  std::error_code error;
  const auto cwd = std::filesystem::read_symlink(
      "/proc/" + std::to_string(pid) + "/cwd", error);
  return !error && cwd == std::filesystem::canonical(dir);
}

// True once no process of `group` is left, after a wait of a few seconds
// for the kernel to take what was killed. Whatever of it has ended is
// reaped first: a process orphaned when the program ended may be ours
// (the program, as the tests, reaps what its tools leave).
bool groupGone(int group) {
  for (int tries = 0; tries < 500; ++tries) {
    while (waitpid(-group, nullptr, WNOHANG) > 0) {
    }
    // Signal 0 sends nothing and merely asks whether the group has members. An ended process that
    // has not been reaped still counts as one, so the waitpid loop has to come first. The 500
    // tries of 10 ms give about 5 seconds.
    if (kill(-group, 0) == -1 && errno == ESRCH) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

void E2e::SetUp() {
  std::string pattern = testing::TempDir() + "kelvaro-e2e-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(pattern.data()));
  dir = pattern;
}

void E2e::TearDown() { std::filesystem::remove_all(dir); }

void E2e::writeFile(const std::string& name, const std::string& text) {
  std::ofstream(dir + "/" + name, std::ios::binary) << text;
}

void E2e::writeScript(const std::string& name, const std::string& body) {
  writeFile(name, "#!/bin/sh\n" + body);
  chmod((dir + "/" + name).c_str(), 0755);
}

// The call is logged before the body runs, so it is recorded even when the body exits early or
// hangs.
void E2e::writeTool(const std::string& name, const std::string& body) {
  writeScript(name, logCall(name) + body);
}

void E2e::writeNotedTool(const std::string& name, const std::string& body) {
  writeTool(name, kNoteProcess + body);
}

// The checks after the run mostly use EXPECT, so one run can report several differences at once.
// Skips come before the program is started, and the case must outlive the call because the table
// below holds references into it.
void E2e::runCase(const E2eCase& c) {
  const std::pair<const char*, const std::optional<std::string>&> tools[] = {
      {"hwinfo", c.hwinfoBody},
      {"blkid", c.blkidBody},
      {"smartctl", c.smartctlBody}};
  // No body means the tool is missing from the directory, which differs from an empty body: that
  // makes a tool which notes its call and prints nothing.
  for (const auto& [tool, body] : tools)
    if (body) writeNotedTool(tool, *body);
  if (const std::optional<std::string> text = c.ignoreText())
    writeFile("ignoreDrives.conf", *text);
  const char* runner = std::getenv("KELVARO_RUNNER");
  const bool underRunner = runner && *runner;
  if (c.memoryKibibytes > 0 && !memoryLimitsApply())
    GTEST_SKIP() << "a memory checker needs more address space than the limit";
  if (!c.rootReason.empty() && geteuid() != 0)
    GTEST_SKIP() << "not run as root, and " << c.rootReason;
  if (c.unprivileged && (underRunner || geteuid() != 0))
    GTEST_SKIP() << "only root can run the program as another user";
  if (underRunner && !c.runnerSkip.empty()) GTEST_SKIP() << c.runnerSkip;
  if (kSanitized && !c.sanitizerSkip.empty()) GTEST_SKIP() << c.sanitizerSkip;
  if (!c.madeUpDisks.empty()) {
    if (geteuid() != 0)
      GTEST_SKIP() << "only root can make the disks' nodes and mount over "
                      "/dev and /run";
    // Being root is not enough in some containers, so a harmless trial decides. What it writes to
    // stderr.log is gone when the real run opens that file again.
    if (runShell("exec unshare --mount true").status != 0)
      GTEST_SKIP() << "unshare cannot make a mount namespace here";
  }
  std::string start = c.prefixText;
  if (c.memoryKibibytes > 0)
    start += "ulimit -v " + std::to_string(c.memoryKibibytes) + " && ";
  std::string run = program();
  if (c.unprivileged) {
    // The directory comes from mkdtemp, which opens it to its owner alone. The other user must
    // enter it, run the copy and let the tools append to their logs there, so the mode is widened
    // while the shell is still root.
    start += "cp " + shellQuote(KELVARO_BINARY) + " " + kUserCopy +
             " && chmod 777 . && ";
    run = asUnprivilegedUserWords() + " ./" + kUserCopy;
  }
  const auto began = std::chrono::steady_clock::now();
  // These words go outside the wrapper and setpriv, so the mounts are made as root and the
  // wrapper, the program and its tools all see them.
  const std::string inNamespace =
      c.madeUpDisks.empty() ? "" : madeUpDisksWords(c.madeUpDisks);
  // The exec makes the program, or the first word before it, take over the shell's process, so the
  // status and signals are not filtered through a waiting shell. The order is prefix, memory
  // limit, copy, then namespace, wrapper, user change, program and arguments.
  const Result result = runShell(
      start + "exec " + inNamespace + c.wrapperWords + run + c.argumentWords,
      c.limitSeconds);
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began)
          .count();
  if (c.atMostSeconds > 0) {
    // The margin allows for starting the shell and for a slower runner: a bound of 2 seconds
    // passes up to 3, or up to 6 under a runner.
    EXPECT_LE(took, c.atMostSeconds + (underRunner ? 4 : 1))
        << "the run took too long";
  }
  if (c.cpuSeconds > 0) {
    EXPECT_LE(result.cpuSeconds, c.cpuSeconds + (underRunner ? 5 : 0))
        << "the run used too much CPU time";
  }
  EXPECT_FALSE(result.timedOut)
      << "killed after the time limit of " << c.limitSeconds << " s";
  const std::string here = std::filesystem::canonical(dir).string();
  // Replaces every mark, searching from the start after each replacement, so the loop ends only
  // because the directory's path does not itself contain the mark.
  const auto placed = [&here](std::string text) {
    const std::string mark = kWorkingDirectory;
    for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
      text.replace(at, mark.size(), here);
    return text;
  };
  expectSameText(placed(forEdition(c.outText())), result.out,
                 "standard output");
  EXPECT_EQ(c.exitStatus, result.status);
  expectSameText(c.callsText(), calls(), "calls.log");
  const std::string stderrText = errors();
  for (const std::string& part : c.stderrParts)
    EXPECT_NE(std::string::npos, stderrText.find(placed(part)))
        << "standard error lacks " << placed(part) << ":\n"
        << stderrText;
  if (c.stderrMustBeEmpty) {
    EXPECT_EQ("", stderrText) << "standard error";
  }
  if (c.stderrText) {
    EXPECT_EQ(placed(*c.stderrText), stderrText) << "standard error";
  }
  // Each noted tool wrote one line with the standard descriptors it had open. A tool started with
  // standard input closed would give " 1 2" and fail here.
  std::istringstream fds(readFile(dir + "/fds.log"));
  for (std::string seen; std::getline(fds, seen);)
    EXPECT_EQ(" 0 1 2", seen) << "standard descriptors of a tool";
  std::set<std::string> left = c.leftFiles;
  if (c.unprivileged) left.insert(kUserCopy);
  expectNoOtherFile(left);
  expectNoProcessLeft();
  if (!c.groupFile.empty()) {
    const int group = std::atoi(readFile(dir + "/" + c.groupFile).c_str());
    // An unreadable number becomes 0 through atoi. The assertion stops 0 and 1 from reaching
    // groupGone, where kill would take them as the test's own group and as every process it may
    // signal.
    ASSERT_GT(group, 1) << "no process group noted in " << c.groupFile;
    EXPECT_TRUE(groupGone(group)) << "a process of group " << group << " left";
  }
}

E2e::Result E2e::runKelvaro(const std::string& prefix, int timeLimit) {
  return runShell(prefix + "exec " + program(), timeLimit);
}

E2e::Result E2e::runShell(const std::string& text, int timeLimit) {
  // KELVARO_PID holds the shell's pid, which stays the program's pid when the text ends in a plain
  // exec. Descriptors 3 to 9 are closed so that nothing the test process has open there reaches
  // the program or its tools.
  std::string commandLine =
      "cd " + shellQuote(dir) + " && exec 2>stderr.log" +
      " 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&- && export KELVARO_PID=$$ && " + text;
  // This is also what the early returns give: status -1 tells a run that could not be started or
  // waited for from one that ended.
  Result result{"", -1, false, 0};
  int ends[2];
  // Close-on-exec keeps both original ends out of the child. The dup2 action below makes a copy
  // without that flag, so the child holds the pipe solely as its standard output.
  if (pipe2(ends, O_CLOEXEC) != 0) return result;
  // The shell gets a process group of its own, so that a run killed at the
  // time limit takes every tool it started with it.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  char shell[] = "sh";
  char option[] = "-c";
  char* argv[] = {shell, option, commandLine.data(), nullptr};
  pid_t child;
  const int spawned =
      posix_spawn(&child, "/bin/sh", &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its write end, or the read loop would never see the end of the output.
  close(ends[1]);
  if (spawned != 0) {
    close(ends[0]);
    return result;
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(timeLimit);
  char buffer[65536];
  for (;;) {
    int wait = -1;
    if (timeLimit > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // The deadline covers the whole run, not each read. Time already past is raised to 0,
      // because poll takes a negative timeout as an endless wait.
      wait = static_cast<int>(std::max<long long>(0, left.count()));
    }
    pollfd readable = {ends[0], POLLIN, 0};
    const int ready = poll(&readable, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      result.timedOut = true;
      // SIGTERM first, which the program passes on to the tool it runs in
      // a group of its own; SIGKILL for whatever is left.
      kill(-child, SIGTERM);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      kill(-child, SIGKILL);
      break;
    }
    const ssize_t n = read(ends[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // The end arrives when the last process holding the pipe closes it, so a tool left behind with
    // the program's standard output keeps this loop going until the time limit.
    if (n <= 0) break;
    result.out.append(buffer, static_cast<std::size_t>(n));
  }
  close(ends[0]);
  int status;
  rusage usage;
  // Reaping here gives both the status and the CPU time, which covers the child and those
  // descendants that were waited for, not ones left running.
  while (wait4(child, &status, 0, &usage) < 0)
    if (errno != EINTR) return result;
  const auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) +
           static_cast<double>(time.tv_usec) / 1e6;
  };
  result.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  // Death by a signal is reported as a shell would: SIGKILL, number 9, gives 137.
  result.status =
      WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::vector<std::string> E2e::replayCorpus() {
  std::vector<std::string> files;
  if (!std::filesystem::is_directory(KELVARO_CORPUS)) return files;
  writeTool("hwinfo", hwinfoLines({"/dev/sda"}));
  writeTool("smartctl", "cat \"$KELVARO_SAMPLE\"\n");
  for (const auto& entry : std::filesystem::directory_iterator(KELVARO_CORPUS))
    files.push_back(entry.path().string());
  return files;
}

bool E2e::memoryLimitsApply() {
  const char* runner = std::getenv("KELVARO_RUNNER");
  return !kSanitized && !(runner && *runner);
}

// The runner is quoted as one word, so KELVARO_RUNNER must name an executable without options. An
// empty value counts as no runner.
std::string E2e::program() const {
  const char* runner = std::getenv("KELVARO_RUNNER");
  const std::string binary = shellQuote(KELVARO_BINARY);
  return runner && *runner ? shellQuote(runner) + " " + binary : binary;
}

std::string E2e::calls() const { return readFile(dir + "/calls.log"); }

std::string E2e::errors() const {
  std::string text = readFile(dir + "/stderr.log");
  // Run by anyone but root, the program says so first thing; the cases
  // expect the standard error of a run as root.
  if (geteuid() != 0) {
    const std::string note = "kelvaro: not running as root";
    const std::size_t at = text.find(note);
    // Removes the note through the end of its line, wherever it stands, and leaves the rest of the
    // text unchanged.
    if (at != std::string::npos) text.erase(at, text.find('\n', at) + 1 - at);
  }
  return text;
}

void E2e::expectNoOtherFile(const std::set<std::string>& alsoExpected) {
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(kExpectedFiles.count(name) || alsoExpected.count(name))
        << "file made: " << name;
  }
}

void E2e::expectNoProcessLeft() {
  std::istringstream pids(readFile(dir + "/pids.log"));
  int pid;
  while (pids >> pid) {
    // Allows about 10 seconds per process, 1000 tries of 10 ms, since a tool may still be ending
    // when the program has gone. Tools written with writeTool alone note no pid and are not
    // checked here.
    for (int tries = 0; runningIn(pid, dir) && tries < 1000; ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(runningIn(pid, dir)) << "tool process " << pid << " left";
  }
}
