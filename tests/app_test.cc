// SPDX-License-Identifier: GPL-2.0-or-later
#include "app.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "test_util.h"

// The disks left out are kept in the order they were left out, by name
// first and then by id, each with its name today, the entry's path as the
// file writes it and the id blkid reported; the rest stay, in order.
TEST(FilterIgnoredDrives, KeepsEveryDiskItLeavesOut) {
  // mkdtemp replaces the six X's in the string's own buffer, so from then on `dir` names the
  // directory that was created.
  std::string dir = testing::TempDir() + "kelvaro-app-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir.data()));
  // The script knows no id for /dev/sdb or /dev/sde and gives /dev/sdc and /dev/sdd the same one.
  // The temporary stream is destroyed at the end of the statement, so the file is complete and
  // closed before it can be run.
  std::ofstream(dir + "/blkid")
      << "#!/bin/sh\ncase \"$1\" in\n"
         "/dev/sda) echo '/dev/sda: PTUUID=\"aa\" PTTYPE=\"dos\"' ;;\n"
         "/dev/sdc) echo '/dev/sdc: PTUUID=\"cc\" PTTYPE=\"dos\"' ;;\n"
         "/dev/sdd) echo '/dev/sdd: PTUUID=\"cc\" PTTYPE=\"dos\"' ;;\n"
         "esac\n";
  // ofstream creates files without an execute bit. Mode 0755 adds it and keeps group and others
  // from writing, as trust.h demands of tools run by root.
  chmod((dir + "/blkid").c_str(), 0755);
  // /dev/sdz is not in the list, so its entry can match by id alone and takes both disks that
  // report cc. The other two entries match by name.
  std::ofstream(dir + "/ignoreDrives.conf")
      << "/dev/sdz:cc\n/dev/sda:aa\n/dev/sdb:\n";
  const auto saved = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  std::list<Drive> drives;
  for (const char* path :
       {"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd", "/dev/sde"})
    drives.emplace_back(path);
  CoutCapture out;
  App app{Options()};
  app.filterIgnoredDrives(drives);
  // Go back before the directory is removed and before any check, so that a failure cannot leave
  // later tests in a directory that is gone.
  std::filesystem::current_path(saved);
  std::filesystem::remove_all(dir);

  std::vector<std::string> left;
  for (const Drive& drive : drives) left.push_back(drive.getPath());
  EXPECT_EQ(std::vector<std::string>{"/dev/sde"}, left);
  std::vector<std::vector<std::string>> leftOut;
  for (const LeftOutDrive& drive : app.getLeftOut())
    leftOut.push_back({drive.path, drive.entryPath, drive.ptuuid});
  // The two name matches come first although the file begins with the /dev/sdz entry.
  const std::vector<std::vector<std::string>> expected = {
      {"/dev/sda", "/dev/sda", "aa"},
      {"/dev/sdb", "/dev/sdb", ""},
      {"/dev/sdc", "/dev/sdz", "cc"},
      {"/dev/sdd", "/dev/sdz", "cc"}};
  EXPECT_EQ(expected, leftOut);
}

TEST(PrintDrives, EmptyListPrintsTheRulesOnly) {
  // The capture must exist before the App, whose constructor prints the first expected line.
  CoutCapture out;
  App app{Options()};
  app.printDrives({});
  EXPECT_EQ(
      "created app\n"
      "------------DRIVES---------------\n"
      "---------------------------------\n",
      out.text());
}

TEST(PrintDrives, PrintsOneBlockPerRecord) {
  Drive fresh("/dev/sda");
  Drive full("/dev/sdaa");
#ifdef KELVARO_SPINUP
  // This edition takes the capacity as text, the other as a number; both must print the same
  // digits.
  full.setDriveSMARTData("Family", "Name", "SN1", "18446744073709551615", 7,
                         102880, 4169);
#else
  // 18446744073709551615 is 2^64 - 1, the largest 64-bit value. It fits no signed type, hence the
  // u suffix.
  full.setDriveSMARTData("Family", "Name", "SN1", 18446744073709551615u, 7,
                         102880, 4169);
#endif
  CoutCapture out;
  App app{Options()};
  app.printDrives({fresh, full});
  EXPECT_EQ(forEdition("created app\n"
                       "------------DRIVES---------------\n"
                       "Path:          /dev/sda\n"
                       "ModelFamily:   \n"
                       "ModelName:     \n"
                       "Capacity:      0\n"
                       "Serial:        \n"
                       "PowerOnHours:  0\n"
                       "PowerCycle:   0\n"
                       "ErrorCount:    0\n"
                       "\n"
                       "Path:          /dev/sdaa\n"
                       "ModelFamily:   Family\n"
                       "ModelName:     Name\n"
                       "Capacity:      18446744073709551615\n"
                       "Serial:        SN1\n"
                       "PowerOnHours:  102880\n"
                       "PowerCycle:   4169\n"
                       "ErrorCount:    7\n"
                       "\n"
                       "---------------------------------\n"),
            out.text());
}

// Each disk of the document carries its own smartctl run, even when the list
// no longer holds every record that was read; a record never read is written
// with nothing found.
TEST(PrintJsonDocument, KeepsEachRunWithItsRecord) {
  std::string dir = testing::TempDir() + "kelvaro-app-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir.data()));
  // With the arguments `--json -a <path>`, $3 is the disk. /dev/sda gives a serial number and
  // status 0; /dev/sdb prints nothing and exits with 4, which is bit 2 alone, so neither failing
  // nor asleep.
  std::ofstream(dir + "/smartctl")
      << "#!/bin/sh\ncase \"$3\" in\n"
         "/dev/sda) printf '  \"serial_number\": \"SA\",\\n' ;;\n"
         "/dev/sdb) exit 4 ;;\n"
         "esac\n";
  chmod((dir + "/smartctl").c_str(), 0755);
  const auto saved = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  std::list<Drive> drives;
  for (const char* path : {"/dev/sda", "/dev/sdb"}) drives.emplace_back(path);
  Options options;
  options.json = true;
  App app{options};
  std::string document;
  {
    CoutCapture out;
    app.addSMARTData(drives);
    // The runs were made for sda and sdb, but the list now holds sdb and sdc. Pairing by position
    // would give sdb the status 0 of sda, and sdc the 4 of sdb.
    drives.pop_front();
    drives.emplace_back("/dev/sdc");
    app.printJsonDocument(drives);
    // Copied out because the capture ends with this block, while the checks follow the cleanup.
    document = out.text();
  }
  std::filesystem::current_path(saved);
  std::filesystem::remove_all(dir);

  // A value that was not found is written as null, which keeps it apart from an empty text.
  const std::string nothingFound =
      "\"model_family\": null, \"model_name\": null, \"serial_number\": null,";
  const std::string sdb = "{\"path\": \"/dev/sdb\", " + nothingFound;
  const std::string sdc = "{\"path\": \"/dev/sdc\", " + nothingFound;
  EXPECT_EQ(std::string::npos, document.find("/dev/sda")) << document;
  const std::size_t atSdb = document.find(sdb);
  const std::size_t atSdc = document.find(sdc);
  // These must stop the test: substr throws when its start is npos.
  ASSERT_NE(std::string::npos, atSdb) << document;
  ASSERT_NE(std::string::npos, atSdc) << document;
  // Cutting at the start of sdc ensures that a status found here belongs to sdb. This relies on
  // the document keeping the list's order.
  const std::string sdbRun = document.substr(atSdb, atSdc - atSdb);
  const std::string sdcRun = document.substr(atSdc);
  // The comma in the pattern keeps a status such as 40 from matching.
  EXPECT_NE(std::string::npos, sdbRun.find("\"exit_status\": 4,")) << sdbRun;
  // A disk without a run has a null status, since 0 would mean that smartctl ran and succeeded.
  EXPECT_NE(std::string::npos,
            sdcRun.find("\"exit_status\": null, \"notes\": [], "
                        "\"timed_out\": false, \"failing\": false, "
                        "\"asleep\": false}"))
      << sdcRun;
}
