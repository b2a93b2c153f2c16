// SPDX-License-Identifier: GPL-2.0-or-later
#ifndef KELVARO_UDEV_H_
#define KELVARO_UDEV_H_

#include <optional>
#include <string>
#include <string_view>

// udev probes every disk when it appears or changes and keeps what it found
// in its database, one record per device: reading a record touches no disk,
// where blkid reads the disk's first sectors and wakes a disk in standby.

/// The partition-table id that udev's database gives for the disk `node`
/// (a path such as "/dev/sda"), or why it gives none.
struct UdevPartitionTableId {
  /// The record's id; empty for a record that holds none, as for a blank
  /// disk. None when the database holds no record that may be used.
  std::optional<std::string> id;
  /// Why there is no id, in words for a person ("no record of it", "no
  /// device node", ...); empty when there is one.
  std::string missing;
};

/// Reads the record of the block device that `node` names, found by the
/// device's numbers as `/run/udev/data/b<major>:<minor>`. Run as root, a
/// record that someone other than root owns or may change, or that lies in
/// such a directory, is not used: it could give any disk any id.
UdevPartitionTableId udevPartitionTableId(const std::string& node);

/// The id in the text of a udev record: the value of its last
/// "E:ID_PART_TABLE_UUID=" line, without the newline; empty when it has none.
std::string partitionTableIdFromRecord(std::string_view record);

#endif  // KELVARO_UDEV_H_
