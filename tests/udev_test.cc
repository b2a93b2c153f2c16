// SPDX-License-Identifier: GPL-2.0-or-later
#include "udev.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Only the disk's own partition-table id counts: not a partition's id, nor
// a property or a link whose text merely holds the name.
TEST(PartitionTableIdFromRecord, TakesTheDisksOwnIdAlone) {
  const std::string id = "2d0807b6-bc93-4386-b381-6fc7d9cb75ba";
  const struct {
    const char* name;
    std::string record;
    std::string id;
  } cases[] = {
      {"GPT disk",
       "S:disk/by-id/ata-QEMU_HARDDISK_QM00001\nE:ID_TYPE=disk\n"
       "E:ID_PART_TABLE_UUID=" +
           id + "\nE:ID_PART_TABLE_TYPE=gpt\nG:systemd\n",
       id},
      {"MBR disk, last line without a newline",
       "E:ID_PART_TABLE_TYPE=dos\nE:ID_PART_TABLE_UUID=1a2b3c4d", "1a2b3c4d"},
      {"blank disk", "E:ID_TYPE=disk\nE:ID_BUS=ata\n", ""},
      {"empty record", "", ""},
      {"a partition's ids only",
       "E:ID_PART_ENTRY_UUID=" + id + "\nE:ID_PART_ENTRY_SCHEME=gpt\n", ""},
      {"the name elsewhere on a line",
       "S:disk/by-id/E:ID_PART_TABLE_UUID=" + id +
           "\nE:X_ID_PART_TABLE_UUID=" + id + "\nE:ID_PART_TABLE_UUIDS=x\n",
       ""},
      {"the later of two",
       "E:ID_PART_TABLE_UUID=old\nE:ID_PART_TABLE_UUID=" + id + "\n", id},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.id, partitionTableIdFromRecord(c.record)) << c.name;
}

}  // namespace
