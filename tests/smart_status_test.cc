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
  // smartctl prints a serial number and exits with `code`: what it printed
  // is kept, and the status is decoded into the notes.
  const struct {
    int code;
    std::vector<std::string> notes;
    bool failing;
  } exits[] = {
      {0, {}, false},
      {1, {status(1, kNotParsed)}, false},
      {2, {status(2, kOpenFailed)}, false},
      {4, {status(4, kCommandFailed)}, false},
      {6, {status(6, kOpenFailed + "; " + kCommandFailed)}, false},
      {8, {failing(8, kDiskFailing), fails(8, kDiskFailing)}, true},
      // Bit 0 says nothing was read: the failing bit beside it is not
      // smartctl's word on the disk.
      {9, {status(9, kNotParsed)}, false},
      {16, {failing(16, kPrefail), fails(16, kPrefail)}, true},
      {24,
       {failing(24, kDiskFailing + "; " + kPrefail),
        fails(24, kDiskFailing + "; " + kPrefail)},
       true},
      {28,
       {status(28, kCommandFailed), failing(28, kDiskFailing + "; " + kPrefail),
        fails(28, kDiskFailing + "; " + kPrefail)},
       true},
      {25, {status(25, kNotParsed)}, false},
      // Bits 5 to 7 give no note.
      {224, {}, false},
      // A wrapper that execs a command it cannot run, or the loader.
      {126, {status(126, kNotExecuted)}, false},
      {127, {status(127, kNotExecuted)}, false},
      {255, {status(255, kNotParsed)}, false},
  };
  for (const auto& c : exits) {
    const std::string name = "status " + std::to_string(c.code);
    EXPECT_EQ("Serial |S1|\n",
              readWith(serial + "exit " + std::to_string(c.code) + "\n", 5))
        << name;
    EXPECT_EQ(c.code, SMART::exitStatus) << name;
    EXPECT_FALSE(SMART::timedOut) << name;
    EXPECT_EQ(c.notes, SMART::notes) << name;
    EXPECT_EQ("S1", SMART::serial) << name;
    EXPECT_TRUE(SMART::found(Field::kSerial)) << name;
    EXPECT_EQ(c.failing,
              SMART::exitStatus && saysDiskFailing(*SMART::exitStatus))
        << name;
  }
  // Ended by a signal, or past the limit: nothing printed is shown or kept,
  // and there is no status to call the disk failing by.
  const struct {
    const char* name;
    std::string end;
    int limit;  // 0: none
    bool timedOut;
    std::string note;
  } ended[] = {
      {"killed", "kill -KILL $$\n", 0, false, signalled(9)},
      {"segfault", "kill -SEGV $$\n", 5, false, signalled(11)},
      {"hung", "sleep 30\n", 1, true,
       "/dev/sdx: smartctl ran past the time limit of 1 s and was ended; the "
       "disk's values are left out"},
  };
  for (const auto& c : ended) {
    EXPECT_EQ("", readWith(serial + c.end, c.limit)) << c.name;
    EXPECT_FALSE(SMART::exitStatus) << c.name;
    EXPECT_EQ(c.timedOut, SMART::timedOut) << c.name;
    EXPECT_EQ(std::vector<std::string>{c.note}, SMART::notes) << c.name;
    EXPECT_EQ("", SMART::serial) << c.name;
    EXPECT_FALSE(SMART::found(Field::kSerial)) << c.name;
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
