// SPDX-License-Identifier: GPL-2.0-or-later
// How the reader tells the run how a disk's smartctl ended: its exit status,
// whether it ran past the time limit, and the notes written for the disk.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "command.h"
#include "drive.h"
#include "smart.h"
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

}  // namespace

TEST(SmartRunOutcome, TellsHowSmartctlEnded) {
  const std::string serial = "printf '  \"serial_number\": \"S1\",\\n'\n";
  const struct {
    const char* name;
    std::string body;
    int limit;
    std::string out;
    std::optional<int> exitStatus;
    bool timedOut;
    std::vector<std::string> notes;
    std::string serial;
  } cases[] = {
      {"clean", serial, 0, "Serial |S1|\n", 0, false, {}, "S1"},
      {"status 4",
       serial + "exit 4\n",
       5,
       "Serial |S1|\n",
       4,
       false,
       {"/dev/sdx: smartctl exit status 4 (some SMART or other ATA command "
        "to the disk failed, or there was a checksum error in a SMART data "
        "structure)"},
       "S1"},
      {"killed",
       serial + "kill -KILL $$\n",
       5,
       "Serial |S1|\n",
       std::nullopt,
       false,
       {"/dev/sdx: smartctl was ended by signal 9"},
       "S1"},
      // Past the limit: nothing printed, nothing kept.
      {"hung",
       serial + "sleep 30\n",
       1,
       "",
       std::nullopt,
       true,
       {"/dev/sdx: smartctl ran past the time limit of 1 s and was ended; "
        "the disk's values are left out"},
       ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.out, readWith(c.body, c.limit)) << c.name;
    EXPECT_EQ(c.exitStatus, SMART::exitStatus) << c.name;
    EXPECT_EQ(c.timedOut, SMART::timedOut) << c.name;
    EXPECT_EQ(c.notes, SMART::notes) << c.name;
    EXPECT_EQ(c.serial, SMART::serial) << c.name;
  }
}
