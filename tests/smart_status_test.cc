// SPDX-License-Identifier: GPL-2.0-or-later
// How the reader tells the run how a disk's smartctl ended: its exit status,
// whether it ran past the time limit, the notes written for the disk, and
// whether its status says that the disk is failing.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "drive.h"
#include "runner.h"
#include "smart.h"
#include "smartctl_status.h"
#include "test_util.h"

namespace {

// Runs the reader for /dev/sdx in a fresh directory whose ./smartctl is the
// shell script `body`, and hands back what it printed.
std::string readWith(const std::string& body, int timeLimitSeconds) {
  std::string dir = testing::TempDir() + "kelvaro-smart-XXXXXX";
  if (!mkdtemp(dir.data())) return "no directory";
  std::ofstream(dir + "/smartctl") << "#!/bin/sh\n" << body;
  chmod((dir + "/smartctl").c_str(), 0755);
  char before[PATH_MAX];
  if (!getcwd(before, sizeof before) || chdir(dir.c_str()) != 0)
    return "no working directory";
  setToolTimeLimit(timeLimitSeconds);
  std::string out;
  {
    CoutCapture capture;
    SMART::readSMARTData(Drive("/dev/sdx"));
    out = capture.text();
  }
  setToolTimeLimit(0);
  if (chdir(before) != 0) out += "no way back";
  std::filesystem::remove_all(dir);
  return out;
}

// How a shell command line ended, as waitpid tells it.
int waitStatusOf(const std::string& commandLine) {
  Command command("/bin/sh", {"-c", commandLine});
  return command.finish().waitStatus.value_or(-1);
}

// The meanings of smartctl's bits 1 and 2, as the notes give them.
const std::string kOpenFailed =
    "device open failed, device did not return an IDENTIFY DEVICE "
    "structure, or device is in a low-power mode";
const std::string kCommandFailed =
    "some SMART or other ATA command to the disk failed, or there was a "
    "checksum error in a SMART data structure";

}  // namespace

TEST(SmartRunOutcome, TellsHowSmartctlEnded) {
  const std::string serial = "printf '  \"serial_number\": \"S1\",\\n'\n";
  const std::string kNotParsed = "command line did not parse";
  const std::string kNotExecuted =
      "not smartctl's own status: the tool could not be executed";
  const std::string kDiskFailing =
      "SMART status check returned \"DISK FAILING\"";
  const std::string kPrefail = "found prefail Attributes <= threshold";
  // The note on a status, and the warning that the disk is failing.
  const auto status = [](int code, const std::string& meaning) {
    return "/dev/sdx: smartctl exit status " + std::to_string(code) + " (" +
           meaning + ")";
  };
  const auto failing = [](int code, const std::string& meaning) {
    return "/dev/sdx: warning: the disk is failing: smartctl exit status " +
           std::to_string(code) + " (" + meaning + ")";
  };
  // The verdict's note on a disk whose status says it is failing.
  const auto fails = [](int code, const std::string& meaning) {
    return "/dev/sdx: fail: smartctl exit status " + std::to_string(code) +
           " (" + meaning + ")";
  };
  const auto signalled = [](int signal) {
    return "/dev/sdx: smartctl was ended by signal " + std::to_string(signal) +
           "; the disk's values are left out";
  };
  const struct {
    const char* name;
    std::string body;
    int limit;
    std::string out;
    std::optional<int> exitStatus;
    bool timedOut;
    std::vector<std::string> notes;
    std::string serial;
    bool failing;
  } cases[] = {
      {"clean", serial, 0, "Serial |S1|\n", 0, false, {}, "S1", false},
      {"status 1",
       serial + "exit 1\n",
       5,
       "Serial |S1|\n",
       1,
       false,
       {status(1, kNotParsed)},
       "S1",
       false},
      {"status 2",
       serial + "exit 2\n",
       5,
       "Serial |S1|\n",
       2,
       false,
       {status(2, kOpenFailed)},
       "S1",
       false},
      {"status 4",
       serial + "exit 4\n",
       5,
       "Serial |S1|\n",
       4,
       false,
       {status(4, kCommandFailed)},
       "S1",
       false},
      {"status 6",
       serial + "exit 6\n",
       5,
       "Serial |S1|\n",
       6,
       false,
       {status(6, kOpenFailed + "; " + kCommandFailed)},
       "S1",
       false},
      {"status 8",
       serial + "exit 8\n",
       5,
       "Serial |S1|\n",
       8,
       false,
       {failing(8, kDiskFailing), fails(8, kDiskFailing)},
       "S1",
       true},
      // Bit 0 says nothing was read: the failing bit beside it is not
      // smartctl's word on the disk.
      {"status 9",
       serial + "exit 9\n",
       5,
       "Serial |S1|\n",
       9,
       false,
       {status(9, kNotParsed)},
       "S1",
       false},
      {"status 16",
       serial + "exit 16\n",
       5,
       "Serial |S1|\n",
       16,
       false,
       {failing(16, kPrefail), fails(16, kPrefail)},
       "S1",
       true},
      {"status 24",
       serial + "exit 24\n",
       5,
       "Serial |S1|\n",
       24,
       false,
       {failing(24, kDiskFailing + "; " + kPrefail),
        fails(24, kDiskFailing + "; " + kPrefail)},
       "S1",
       true},
      {"status 28",
       serial + "exit 28\n",
       5,
       "Serial |S1|\n",
       28,
       false,
       {status(28, kCommandFailed), failing(28, kDiskFailing + "; " + kPrefail),
        fails(28, kDiskFailing + "; " + kPrefail)},
       "S1",
       true},
      {"status 25",
       serial + "exit 25\n",
       5,
       "Serial |S1|\n",
       25,
       false,
       {status(25, kNotParsed)},
       "S1",
       false},
      // Bits 5 to 7 give no note.
      {"status 224",
       serial + "exit 224\n",
       5,
       "Serial |S1|\n",
       224,
       false,
       {},
       "S1",
       false},
      // A wrapper that execs a command it cannot run, or the loader.
      {"status 126",
       serial + "exit 126\n",
       5,
       "Serial |S1|\n",
       126,
       false,
       {status(126, kNotExecuted)},
       "S1",
       false},
      {"status 127",
       serial + "exit 127\n",
       5,
       "Serial |S1|\n",
       127,
       false,
       {status(127, kNotExecuted)},
       "S1",
       false},
      {"status 255",
       serial + "exit 255\n",
       5,
       "Serial |S1|\n",
       255,
       false,
       {status(255, kNotParsed)},
       "S1",
       false},
      // Ended by a signal, or past the limit: nothing printed, nothing kept.
      {"killed",
       serial + "kill -KILL $$\n",
       5,
       "",
       std::nullopt,
       false,
       {signalled(9)},
       "",
       false},
      {"segfault",
       serial + "kill -SEGV $$\n",
       5,
       "",
       std::nullopt,
       false,
       {signalled(11)},
       "",
       false},
      {"hung",
       serial + "sleep 30\n",
       1,
       "",
       std::nullopt,
       true,
       {"/dev/sdx: smartctl ran past the time limit of 1 s and was ended; "
        "the disk's values are left out"},
       "",
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.out, readWith(c.body, c.limit)) << c.name;
    EXPECT_EQ(c.exitStatus, SMART::exitStatus) << c.name;
    EXPECT_EQ(c.timedOut, SMART::timedOut) << c.name;
    EXPECT_EQ(c.notes, SMART::notes) << c.name;
    EXPECT_EQ(c.serial, SMART::serial) << c.name;
    EXPECT_EQ(c.serial.empty(), !SMART::found(SMART::kSerial)) << c.name;
    EXPECT_EQ(c.failing,
              SMART::exitStatus && saysDiskFailing(*SMART::exitStatus))
        << c.name;
  }
}

TEST(SmartctlNotes, DecodeTheExitStatusForAPerson) {
  // Each status's own notes are in the table above; here, how smartctl's
  // messages join them.
  const std::string kFailing = "/dev/sdx: warning: the disk is failing: ";
  const struct {
    const char* commandLine;
    std::vector<std::string> errors;
    std::vector<std::string> notes;
  } cases[] = {
      {"exit 0", {}, {}},
      {"exit 0", {"ignored"}, {}},
      {"exit 1",
       {"/dev/sdaa: Unknown USB bridge [0x46f4:0x0001 (0x000)]"},
       {"/dev/sdx: smartctl exit status 1 (command line did not parse): "
        "\"/dev/sdaa: Unknown USB bridge [0x46f4:0x0001 (0x000)]\""}},
      // One note however many bits are set beside bit 0.
      {"exit 13",
       {"e"},
       {"/dev/sdx: smartctl exit status 13 (command line did not parse): "
        "\"e\""}},
      {"exit 2",
       {"a", "b\tc"},
       {"/dev/sdx: smartctl exit status 2 (" + kOpenFailed +
        "): \"a\"; \"b\\tc\""}},
      {"exit 16",
       {"not quoted here"},
       {kFailing +
        "smartctl exit status 16 (found prefail Attributes <= threshold)"}},
      {"exit 28",
       {"e"},
       {"/dev/sdx: smartctl exit status 28 (" + kCommandFailed + "): \"e\"",
        kFailing +
            "smartctl exit status 28 (SMART status check returned \"DISK "
            "FAILING\"; found prefail Attributes <= threshold)"}},
      // No shell stands between: a 127 came from the loader or from a
      // wrapper of smartctl's, and what it printed is quoted all the same.
      {"exit 127",
       {"m"},
       {"/dev/sdx: smartctl exit status 127 (not smartctl's own status: the "
        "tool could not be executed): \"m\""}},
      // A signal leaves no status to decode: one note, and no "failing".
      {"kill -KILL $$",
       {"x"},
       {"/dev/sdx: smartctl was ended by signal 9; the disk's values are "
        "left out"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.notes,
              smartctlNotes("/dev/sdx", waitStatusOf(c.commandLine), c.errors))
        << c.commandLine;
}

// A run past its time limit is named with the limit it ran under, not with
// the one set for the runs after it.
TEST(StopUnlessEnded, NamesTheLimitTheRunHad) {
  std::string dir = testing::TempDir() + "kelvaro-limit-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir.data()));
  std::ofstream(dir + "/hang") << "#!/bin/sh\nexec sleep 30\n";
  chmod((dir + "/hang").c_str(), 0755);
  char before[PATH_MAX];
  ASSERT_NE(nullptr, getcwd(before, sizeof before));
  ASSERT_EQ(0, chdir(dir.c_str()));
  setToolTimeLimit(1);
  const ToolResult run = runTool("./hang", {}, [](std::string_view) {});
  setToolTimeLimit(7);
  EXPECT_TRUE(run.timedOut);
  EXPECT_EXIT(stopUnlessEnded("./hang", "/dev/sdx", run),
              testing::ExitedWithCode(1),
              "\\./hang for /dev/sdx ran past the time limit of 1 s\n");
  setToolTimeLimit(0);
  EXPECT_EQ(0, chdir(before));
  std::filesystem::remove_all(dir);
}
