// SPDX-License-Identifier: GPL-2.0-or-later
#include "drive.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#ifdef KELVARO_SPINUP
#define COUNTER getSpinUpCount
const Drive::Capacity kNoCapacity = "";
const Drive::Capacity kBigCapacity = "18446744073709551615";
#else
#define COUNTER getPowerCycles
const Drive::Capacity kNoCapacity = 0;
const Drive::Capacity kBigCapacity = std::numeric_limits<std::uint64_t>::max();
#endif

TEST(Drive, NewRecordHasOnlyItsPath) {
  const Drive drive("/dev/sdb");
  EXPECT_EQ("/dev/sdb", drive.getPath());
  EXPECT_EQ("", drive.getModelFamily());
  EXPECT_EQ("", drive.getModelName());
  EXPECT_EQ("", drive.getSerial());
  EXPECT_EQ(kNoCapacity, drive.getCapacity());
  EXPECT_EQ(0u, drive.getErrorCount());
  EXPECT_EQ(0u, drive.getPowerOnHours());
  EXPECT_EQ(0u, drive.COUNTER());
}

TEST(Drive, SetReplacesAllSmartFieldsButThePath) {
  Drive drive("/dev/sdb");
  drive.setDriveSMARTData("family", "name", "serial", kBigCapacity, 7,
                          4000000000u, 4294967295u);
  EXPECT_EQ("/dev/sdb", drive.getPath());
  EXPECT_EQ("family", drive.getModelFamily());
  EXPECT_EQ("name", drive.getModelName());
  EXPECT_EQ("serial", drive.getSerial());
  EXPECT_EQ(kBigCapacity, drive.getCapacity());
  EXPECT_EQ(7u, drive.getErrorCount());
  EXPECT_EQ(4000000000u, drive.getPowerOnHours());
  EXPECT_EQ(4294967295u, drive.COUNTER());

  drive.setDriveSMARTData("", "", "", kNoCapacity, 0, 0, 0);
  EXPECT_EQ("", drive.getModelFamily());
  EXPECT_EQ(kNoCapacity, drive.getCapacity());
  EXPECT_EQ(0u, drive.COUNTER());
}

TEST(Drive, CopiesAreIndependent) {
  Drive original("/dev/sda");
  original.setDriveSMARTData("f", "n", "s", kBigCapacity, 1, 2, 3);
  Drive copy = original;
  copy.setDriveSMARTData("other", "", "", kNoCapacity, 9, 9, 9);
  EXPECT_EQ("f", original.getModelFamily());
  EXPECT_EQ(kBigCapacity, original.getCapacity());
  EXPECT_EQ(3u, original.COUNTER());
  EXPECT_EQ("other", copy.getModelFamily());
  EXPECT_EQ("/dev/sda", copy.getPath());
}
