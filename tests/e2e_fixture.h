// SPDX-License-Identifier: GPL-2.0-or-later
#ifndef KELVARO_TESTS_E2E_FIXTURE_H_
#define KELVARO_TESTS_E2E_FIXTURE_H_

// Runs the built program in a fresh working directory whose ./hwinfo, ./blkid
// and ./smartctl are stand-in scripts. The stand-ins replay recorded outputs
// of the real tools (tests/fixtures) or print hand-made text, and log the
// arguments they got to calls.log, one bracketed word per argument.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

inline constexpr const char* kStartLines =
    "kelvaro\ncreated app\napp logic\nsearch drives ...\n";
inline constexpr const char* kOpeningRule =
    "------------DRIVES---------------\n";
inline constexpr const char* kClosingRule =
    "---------------------------------\n";
inline constexpr const char* kHwinfoCall = "hwinfo [--short] [--disk]\n";
/// Stands, in an expected standard output or standard error, for the
/// absolute path of the run's working directory.
inline constexpr const char* kWorkingDirectory = "@WORKING_DIRECTORY@";
inline constexpr const char* kSdaUuid = "2d0807b6-bc93-4386-b381-6fc7d9cb75ba";
// Why an ignore file that holds a NUL byte cannot be read.
inline constexpr const char* kNulReason =
    "it holds a NUL byte, so it is no text file (a file saved as UTF-16 holds "
    "them)";
// What standard error says first when the ignore file gives no entry.
inline constexpr const char* kNoEntryNote =
    "kelvaro: ignoreDrives.conf gives no entry, so no disk is left out\n";

/// Shell text that starts a stand-in: logs the tool's name and its arguments.
std::string logCall(const std::string& tool);

/// Shell text that prints a recorded output kept in tests/fixtures.
std::string catFixture(const std::string& name);

/// Shell text that prints the recorded output for the device named by `arg`
/// ($1 for blkid, $3 for smartctl), and nothing for any other device.
std::string replay(
    const std::string& arg,
    const std::vector<std::pair<std::string, std::string>>& outputs);

/// Shell text that prints hwinfo's short listing of the given device nodes,
/// laid out as the real tool lays it out.
std::string hwinfoLines(const std::vector<std::string>& nodes);

/// The values of one report block, as the power-cycle edition prints them
/// (forEdition turns them for the spin-up edition). Fields not named are
/// what a disk with nothing found shows.
struct BlockValues {
  std::string family;
  std::string model;
  std::string capacity = "0";
  std::string serial;
  std::string hours = "0";
  std::string cycles = "0";
  std::string errors = "0";
};

/// The nine-line report block of the disk `path` with `values`.
std::string block(const std::string& path, const BlockValues& values = {});

/// The report block of a disk for which nothing was found.
std::string emptyBlock(const std::string& path);

/// The report around the given blocks.
std::string report(const std::string& blocks);

/// What the smartctl stand-in logs when it is run for `path`.
std::string smartctlCall(const std::string& path);

/// The whole output of a run that stops at a UUID disagreement on `path`.
std::string uuidError(const std::string& path);

/// The error line of a run that stops because ./`tool` is missing from the
/// working directory, on an ignore file it cannot read, or on a tool's output
/// it cannot read; toolMissingMessage is the first without "[ERROR] " and
/// the newline.
std::string toolMissing(const std::string& tool, const std::string& reason);
std::string toolMissingMessage(const std::string& tool,
                               const std::string& reason);
std::string ignoreError(const std::string& reason);

/// What standard error gets of a run that stops in text mode, whose whole
/// standard output is `out`: its last line, "[ERROR] " and all, once more as
/// "kelvaro: error: ...".
std::string stopOnStandardError(const std::string& out);
std::string readError(const std::string& tool, const std::string& reason);

/// The major number of the made-up disks' nodes (E2eCase::madeUpDisk): one
/// kept for local use, which no driver of this machine serves. Each disk
/// has 16 minor numbers, from 0 in the order given.
inline constexpr int kMadeUpMajor = 240;

/// A record of udev's database for a disk whose probe found the
/// partition-table id `id` (none: no partition table).
std::string udevRecord(const std::optional<std::string>& id);

/// Shell text printing `count` bytes of `fill`, fast at any size.
std::string bytes(std::size_t count, char fill);

/// One run of the program and all it must do, built by naming what the case
/// sets, e.g.
///
///   E2eCase("IgnoredDiskLeftOut")
///       .hwinfo(hwinfoLines({"/dev/sda", "/dev/sdb"}))
///       .blkid(sdaBlkid)
///       .ignoreFile(sdaEntry)
///       .out(kStartLines + report(emptyBlock("/dev/sdb")))
///       .calls(kHwinfoCall + smartctlCall("/dev/sdb"));
///
/// A tool not given is absent from the working directory, and there is no
/// ignore file unless one is given. What is not given is expected empty: the
/// standard output and calls.log; the status is expected 0. A plain value;
/// E2e::runCase runs it.
class E2eCase {
 public:
  // A disk of the made-up /dev (madeUpDisk).
  struct MadeUpDisk {
    std::string node;
    std::optional<std::string> record;  // none: udev has no record of it
    std::string recordMode;
  };

  explicit E2eCase(std::string name) : caseName(std::move(name)) {}

  // Stand-in bodies: shell text each tool runs after logging its call.
  E2eCase& hwinfo(std::string body);
  E2eCase& blkid(std::string body);
  E2eCase& smartctl(std::string body);
  E2eCase& ignoreFile(std::string text);
  // The same, built only when the case runs (see outFrom).
  E2eCase& ignoreFileFrom(std::function<std::string()> build);
  // Shell text run in the working directory before the program starts, such
  // as "mkdir x && "; KELVARO_PID holds the pid the program will have.
  E2eCase& prefix(std::string text);
  // The whole standard output, as the power-cycle edition prints it (the
  // runner turns it with forEdition).
  E2eCase& out(std::string text);
  // The same, built only when the case runs: for texts too large to build in
  // every test process, each of which makes every case of its table.
  E2eCase& outFrom(std::function<std::string()> build);
  E2eCase& status(int code);
  // The exact content of calls.log.
  E2eCase& calls(std::string text);
  // The same, built only when the case runs (see outFrom).
  E2eCase& callsFrom(std::function<std::string()> build);
  // A text standard error must hold; may be given more than once.
  E2eCase& stderrHas(std::string text);
  // Standard error must stay empty.
  E2eCase& stderrEmpty();
  // Standard error must be exactly `text`.
  E2eCase& stderrIs(std::string text);
  // A file the run may leave in the working directory, besides the tools,
  // the ignore file and the logs.
  E2eCase& leavesFile(std::string name);
  // The run is killed after `seconds`, and the case fails; a program that
  // hangs then fails instead of hanging the test run.
  E2eCase& timeLimit(int seconds);
  // The run, from the shell's start to its end, takes at most `seconds`,
  // plus a second for the program's own start and end (three more under a
  // runner, which starts and ends it far more slowly).
  E2eCase& takesAtMost(double seconds);
  // The run, the tools it waited for included, uses at most `seconds` of
  // CPU time (five more under a runner).
  E2eCase& usesAtMostCpu(double seconds);
  // No process is left, once the run has ended, in the process group whose
  // id a stand-in wrote to the file `name` (which the run may leave).
  E2eCase& noGroupLeft(std::string name);
  // Shell words the program is started under, such as "prlimit
  // --fsize=300"; they come between exec and the program.
  E2eCase& wrapper(std::string words);
  // Shell words the program is given as its arguments, such as
  // "--timeout=2".
  E2eCase& arguments(std::string words);
  // The program runs as an unprivileged user of its own, from a copy of it in
  // the working directory, which every user may write to. Skipped unless
  // the tests run as root, and under a runner (KELVARO_RUNNER).
  E2eCase& asUnprivilegedUser();
  // The program runs in a mount namespace of its own, where /dev and /run
  // are empty file systems of their own: /dev holds null, zero and a block
  // node for each disk given, and /run/udev/data the udev record given for
  // it, if any, with `recordMode`. The nodes have a major number that no
  // driver serves, so nothing can reach a disk through them, and the
  // machine's own disks and udev database are out of sight. Skipped unless
  // the tests run as root and may make mount namespaces.
  E2eCase& madeUpDisk(std::string node, std::optional<std::string> record,
                      std::string recordMode = "0644");
  // The case needs root (to make a device node, to mount): skipped, for
  // `reason`, when the tests do not run as root.
  E2eCase& asRoot(std::string reason);
  // The case is skipped, with `why`, under a runner (KELVARO_RUNNER), or in
  // a sanitizer build: each takes some signals for itself.
  E2eCase& skippedUnderARunner(std::string why);
  E2eCase& skippedWhenSanitized(std::string why);
  // The program and its tools get at most `kibibytes` of address space.
  // Skipped under a runner and in a sanitizer build, which need far more.
  E2eCase& memoryLimit(long kibibytes);

  const std::string& name() const { return caseName; }

 private:
  friend class E2e;

  std::string caseName;
  std::optional<std::string> hwinfoBody;
  std::optional<std::string> blkidBody;
  std::optional<std::string> smartctlBody;
  std::function<std::optional<std::string>()> ignoreText = [] {
    return std::optional<std::string>();
  };
  std::string prefixText;
  std::function<std::string()> outText = [] { return std::string(); };
  int exitStatus = 0;
  std::function<std::string()> callsText = [] { return std::string(); };
  std::vector<std::string> stderrParts;
  bool stderrMustBeEmpty = false;
  std::optional<std::string> stderrText;
  std::set<std::string> leftFiles;
  int limitSeconds = 0;      // 0: no limit
  double atMostSeconds = 0;  // 0: no bound
  double cpuSeconds = 0;     // 0: no bound
  std::string groupFile;
  std::string wrapperWords;
  std::string argumentWords;
  bool unprivileged = false;
  std::string rootReason;     // empty: root is not needed
  long memoryKibibytes = 0;   // 0: no limit
  std::string runnerSkip;     // empty: runs under a runner too
  std::string sanitizerSkip;  // empty: runs in a sanitizer build too
  std::vector<MadeUpDisk> madeUpDisks;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const E2eCase& c, std::ostream* os);

/// A fresh working directory, removed afterwards, and a way to run the program
/// in it. When KELVARO_RUNNER is set in the environment, it names a program
/// that the built program is run under (a memory checker, say), given the
/// program's path as its first argument.
class E2e : public testing::Test {
 protected:
  struct Result {
    std::string out;
    int status;
    bool timedOut;      // killed at the time limit
    double cpuSeconds;  // user and system time of the run and its tools
  };

  void SetUp() override;
  void TearDown() override;

  void writeFile(const std::string& name, const std::string& text);
  void writeScript(const std::string& name, const std::string& body);
  void writeTool(const std::string& name, const std::string& body);
  // A stand-in that also notes its pid in pids.log and which of the
  // standard descriptors 0, 1 and 2 it was started with in fds.log.
  void writeNotedTool(const std::string& name, const std::string& body);
  // For a run on each real smartctl output of the collection beside the
  // repository (KELVARO_CORPUS): the files, after writing stand-ins that
  // list /dev/sda and print the file that KELVARO_SAMPLE names. None, and
  // nothing written, when the collection is not there.
  std::vector<std::string> replayCorpus();

  // Writes the case's stand-ins (noted) and ignore file, runs the program and
  // checks all the case expects: the whole standard output, the status, the
  // exact calls.log and standard error; and, for every case, that each tool
  // started with descriptors 0, 1 and 2 open, that no file was made but the
  // expected ones and that no tool process is left.
  void runCase(const E2eCase& c);

  // Runs the program in the working directory; its standard error goes to
  // stderr.log. `prefix` is shell text run before it starts; KELVARO_PID
  // holds the pid the program will have. See runShell for `timeLimit`.
  Result runKelvaro(const std::string& prefix = "", int timeLimit = 0);
  // Runs shell text in the working directory, standard error to stderr.log,
  // after closing the descriptors leaked to us by the test runner; `out` is
  // what it prints. The shell runs in a process group of its own; with a
  // `timeLimit` above 0, the whole group is killed after that many seconds.
  // program() is the shell word that runs the program.
  Result runShell(const std::string& text, int timeLimit = 0);
  std::string program() const;
  // False under a runner and in a sanitizer build, which need far more
  // address space than the limits the tests set.
  static bool memoryLimitsApply();

  std::string calls() const;
  std::string errors() const;

  // No file is in the working directory but the tools, the ignore file, the
  // logs and `alsoExpected`.
  void expectNoOtherFile(const std::set<std::string>& alsoExpected = {});
  // Every process a stand-in ran in has ended. A process killed with the
  // program may take a moment to go, so this waits a while for it.
  void expectNoProcessLeft();

  std::string dir;
};

/// The fixture of a table of cases: each test runs one case with runCase,
/// and is named after it.
class E2eRun : public E2e, public testing::WithParamInterface<E2eCase> {};

#endif  // KELVARO_TESTS_E2E_FIXTURE_H_
