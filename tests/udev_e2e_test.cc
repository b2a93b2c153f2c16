// SPDX-License-Identifier: GPL-2.0-or-later
// End-to-end runs of the ignore check with --no-wake, which takes each
// disk's partition-table id from udev's database rather than from blkid,
// which reads the disk. Each run has a /dev and a udev database of its own,
// made up, in a mount namespace of its own.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace {

// A GPT id of a recorded disk (tests/fixtures/blkid-sde.txt) and one that
// no disk here carries.
constexpr const char* kSdeUuid = "61c43182-dac7-4e67-ae25-b3c0812e8c41";
constexpr const char* kOtherUuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

std::string noWakeCall(const std::string& path) {
  return "smartctl [--json] [-a] [-n] [standby] [" + path + "]\n";
}

std::string leftOutByName(const std::string& path, const std::string& id) {
  return "kelvaro: left out " + path +
         ": ignoreDrives.conf names it with the partition-table id \"" + id +
         "\"\n";
}

std::string blkidInstead(const std::string& path, const std::string& why) {
  return "kelvaro: udev's database gives no partition-table id for " + path +
         " (" + why + "): blkid reads it instead, and may wake the disk\n";
}

// The record file of the made-up disk given `index`-th (from 0).
std::string recordOf(int index) {
  return "/run/udev/data/b" + std::to_string(kMadeUpMajor) + ":" +
         std::to_string(index * 16);
}

std::vector<E2eCase> noWakeCases() {
  const std::string sda = "/dev/sda";
  const std::string sdb = "/dev/sdb";
  const std::string sdc = "/dev/sdc";
  const std::string twoDisks = hwinfoLines({sda, sdb});
  // blkid, were it asked, would give every disk the id of the entry.
  const std::string sdaBlkid = replay("$1", {{sda, "blkid-sda.txt"}});
  const std::string sdaEntry = sda + ":" + kSdaUuid + "\n";
  const std::string start = kStartLines;
  // The entry protects sda with its id, which blkid gives, while udev's
  // record gives another.
  const auto udevDisagreesWithBlkid = [&](const char* name) {
    return E2eCase(name)
        .hwinfo(twoDisks)
        .blkid(sdaBlkid)
        .smartctl("")
        .ignoreFile(sdaEntry)
        .madeUpDisk(sda, udevRecord(std::string(kOtherUuid)))
        .madeUpDisk(sdb, udevRecord(std::nullopt));
  };
  return {
      // The disk is left out by the id udev recorded: blkid never runs.
      E2eCase("NoWakeLeavesOutByTheIdUdevRecorded")
          .hwinfo(twoDisks)
          .blkid(sdaBlkid)
          .smartctl("")
          .ignoreFile(sdaEntry)
          .madeUpDisk(sda, udevRecord(std::string(kSdaUuid)))
          .madeUpDisk(sdb, udevRecord(std::string(kOtherUuid)))
          .arguments("--no-wake")
          .out(start + report(emptyBlock(sdb)))
          .calls(kHwinfoCall + noWakeCall(sdb))
          .stderrIs(leftOutByName(sda, kSdaUuid)),
      // An entry whose name no listed disk has is followed by its id
      // through every disk's record, and blkid still reads none.
      E2eCase("NoWakeFollowsAMovedDiskByTheIdUdevRecorded")
          .hwinfo(twoDisks)
          .blkid(sdaBlkid)
          .smartctl("")
          .ignoreFile("/dev/sdx:" + std::string(kSdeUuid) + "\n")
          .madeUpDisk(sda, udevRecord(std::string(kOtherUuid)))
          .madeUpDisk(sdb, udevRecord(std::string(kSdeUuid)))
          .arguments("--no-wake")
          .out(start + report(emptyBlock(sda)))
          .calls(kHwinfoCall + noWakeCall(sda))
          .stderrIs("kelvaro: left out /dev/sdb: ignoreDrives.conf names "
                    "\"/dev/sdx\" with the partition-table id \"" +
                    std::string(kSdeUuid) + "\", which /dev/sdb carries\n"),
      // udev's id decides: one that disagrees stops the run as blkid's
      // would, though blkid would have given the entry's id.
      udevDisagreesWithBlkid("NoWakeUdevIdThatDisagreesStopsTheRun")
          .arguments("--no-wake")
          .out(uuidError(sda))
          .status(1)
          .calls(kHwinfoCall)
          .stderrIs("kelvaro: ignoreDrives.conf expects \"" +
                    std::string(kSdaUuid) +
                    "\" for /dev/sda, but udev's database records \"" +
                    kOtherUuid + "\"\n" + stopOnStandardError(uuidError(sda))),
      // A record without an id is a disk with no partition table, as blkid
      // finds a blank disk: an entry with an empty id leaves it out.
      E2eCase("NoWakeRecordWithoutAnIdIsADiskWithoutOne")
          .hwinfo(twoDisks)
          .blkid(sdaBlkid)
          .smartctl("")
          .ignoreFile(sdb + ":\n")
          .madeUpDisk(sda, udevRecord(std::string(kSdaUuid)))
          .madeUpDisk(sdb, udevRecord(std::nullopt))
          .arguments("--no-wake")
          .out(start + report(emptyBlock(sda)))
          .calls(kHwinfoCall + noWakeCall(sda))
          .stderrIs("kelvaro: left out /dev/sdb: ignoreDrives.conf names it "
                    "with no partition-table id, and udev's database records "
                    "none for it\n"),
      // Only a disk that udev gives no id for is read by blkid, each with a
      // note: one without a record, one without a device node, and one
      // whose record others may write, which could give it any id.
      E2eCase("NoWakeAsksBlkidOnlyForDisksUdevGivesNoIdFor")
          .hwinfo(hwinfoLines({sda, sdb, sdc, "/dev/sdd"}))
          .blkid(sdaBlkid)
          .smartctl("")
          .ignoreFile("/dev/sdx:" + std::string(kSdaUuid) + "\n")
          .madeUpDisk(sda, std::nullopt)
          .madeUpDisk(sdb, udevRecord(std::string(kOtherUuid)))
          .madeUpDisk(sdc, udevRecord(std::string(kSdaUuid)), "0666")
          .arguments("--no-wake")
          .out(start + report(emptyBlock(sdb) + emptyBlock(sdc) +
                              emptyBlock("/dev/sdd")))
          .calls(kHwinfoCall + std::string("blkid [/dev/sda]\n") +
                 "blkid [/dev/sdc]\nblkid [/dev/sdd]\n" + noWakeCall(sdb) +
                 noWakeCall(sdc) + noWakeCall("/dev/sdd"))
          .stderrIs(
              blkidInstead(sda, "no record of it") +
              blkidInstead(sdc, recordOf(2) +
                                    " is writable by its group and by others") +
              blkidInstead("/dev/sdd", "it has no device node") +
              "kelvaro: left out /dev/sda: ignoreDrives.conf names "
              "\"/dev/sdx\" with the partition-table id \"" +
              kSdaUuid + "\", which /dev/sda carries\n"),
      // Without --no-wake, blkid reads the id as ever and udev's record is
      // not looked at.
      udevDisagreesWithBlkid("WithoutNoWakeBlkidReadsTheId")
          .out(start + report(emptyBlock(sdb)))
          .calls(kHwinfoCall + std::string("blkid [/dev/sda]\n") +
                 smartctlCall(sdb))
          .stderrIs(leftOutByName(sda, kSdaUuid)),
  };
}

class NoWake : public E2eRun {};

TEST_P(NoWake, TakesTheIdsFromUdevAndWakesNoDisk) { runCase(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Udev, NoWake, testing::ValuesIn(noWakeCases()),
                         testing::PrintToStringParamName());

}  // namespace
