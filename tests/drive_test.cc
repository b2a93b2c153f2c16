// SPDX-License-Identifier: GPL-2.0-or-later
#include "drive.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app.h"
#include "test_util.h"

namespace {

// The capacity of a record with none: the spin-up edition keeps it as text.
#ifdef KELVARO_SPINUP
constexpr const char* kNoCapacity = "";
#else
constexpr const char* kNoCapacity = "0";
#endif

// Each field of a record as text, in the order the report shows them.
std::vector<std::pair<std::string, std::string>> fieldsOf(const Drive& drive) {
  std::ostringstream capacity;
  capacity << drive.getCapacity();
  return {{"path", drive.getPath()},
          {"model family", drive.getModelFamily()},
          {"model name", drive.getModelName()},
          {"capacity", capacity.str()},
          {"serial", drive.getSerial()},
          {"power-on hours", std::to_string(drive.getPowerOnHours())},
          {"counter", std::to_string(drive.KELVARO_COUNTER_NAME(
                          getPowerCycles, getSpinUpCount)())},
          {"error count", std::to_string(drive.getErrorCount())}};
}

}  // namespace

// The records addSMARTData fills: each value smartctl printed lands in its
// own field, whole at the widest value the field holds, and a disk whose
// smartctl prints nothing keeps none of the disk read before it.
TEST(Drive, ReadRecordsHoldEachValueInItsOwnField) {
  std::string dir = testing::TempDir() + "kelvaro-drive-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir.data()));
  std::ofstream(dir + "/smartctl")
      << "#!/bin/sh\n[ \"$3\" = /dev/sda ] || exit 0\nprintf '%s\\n' "
         "'  \"model_family\": \"Family\",' '  \"model_name\": \"Model\",' "
         "'  \"serial_number\": \"SN-1\",' "
         "'    \"bytes\": 18446744073709551615,' "
         "'      \"error_count_total\": 7,' '    \"hours\": 4294967295,' "
         "'  \"power_cycle_count\": 4294967294,'\n";
  chmod((dir + "/smartctl").c_str(), 0755);
  const auto saved = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  std::list<Drive> drives;
  drives.emplace_back("/dev/sda");
  drives.emplace_back("/dev/sdb");
  {
    CoutCapture out;
    App app{Options()};
    app.addSMARTData(drives);
  }
  std::filesystem::current_path(saved);
  std::filesystem::remove_all(dir);

  const std::vector<std::pair<std::string, std::string>> sda = {
      {"path", "/dev/sda"},      {"model family", "Family"},
      {"model name", "Model"},   {"capacity", "18446744073709551615"},
      {"serial", "SN-1"},        {"power-on hours", "4294967295"},
      {"counter", "4294967294"}, {"error count", "7"}};
  const std::vector<std::pair<std::string, std::string>> sdb = {
      {"path", "/dev/sdb"},      {"model family", ""}, {"model name", ""},
      {"capacity", kNoCapacity}, {"serial", ""},       {"power-on hours", "0"},
      {"counter", "0"},          {"error count", "0"}};
  ASSERT_EQ(2u, drives.size());
  EXPECT_EQ(sda, fieldsOf(drives.front()));
  EXPECT_EQ(sdb, fieldsOf(drives.back()));
}
