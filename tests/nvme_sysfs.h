// SPDX-License-Identifier: GPL-2.0-or-later
#ifndef KELVARO_TESTS_NVME_SYSFS_H_
#define KELVARO_TESTS_NVME_SYSFS_H_

#include <string>
#include <vector>

/// One NVMe namespace block device of a made-up sysfs tree.
struct SysfsNamespace {
  std::string name;  // "nvme1n2"
  // The device its "device" link leads to: a controller ("nvme1") or,
  // under native multipath, a subsystem ("nvme-subsys3").
  std::string parent;
  // The parent's "subsysnqn"; empty: the parent has no such attribute.
  std::string nqn;
};

/// Writes under `root` (made, even for no namespace) the parts of /sys that the
/// program reads for `namespaces`, laid out as Linux lays them out: each
/// controller under devices/pci0000:00/<PCI address>/nvme/, each subsystem
/// under devices/virtual/nvme-subsystem/, the namespace's directory in its
/// parent's, class/block/<name> as a relative link to it, and the
/// namespace's "device" link back up to the parent. A parent named by two
/// namespaces is written once.
void writeNvmeSysfs(const std::string& root,
                    const std::vector<SysfsNamespace>& namespaces);

#endif  // KELVARO_TESTS_NVME_SYSFS_H_
