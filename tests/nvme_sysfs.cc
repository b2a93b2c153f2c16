// SPDX-License-Identifier: GPL-2.0-or-later
#include "nvme_sysfs.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

namespace fs = std::filesystem;

// Builds the tree in one pass: each namespace's parent is looked up or made first, then its
// directory and two links go in. The links throw if they already exist, so names must be unique
// and the root fresh.
void writeNvmeSysfs(const std::string& root,
                    const std::vector<SysfsNamespace>& namespaces) {
  fs::create_directories(root);
  // Paths are kept relative to root, so they also serve as link targets.
  std::map<std::string, fs::path> parents;
  int pciSlot = 8;  // the lab guest's first NVMe controller is 00:08.0
  for (const SysfsNamespace& ns : namespaces) {
    auto known = parents.find(ns.parent);
    if (known == parents.end()) {
      fs::path dir;
      if (ns.parent.rfind("nvme-subsys", 0) == 0) {
        dir = fs::path("devices/virtual/nvme-subsystem") / ns.parent;
      } else {
        char pci[32];
        // The slot is hexadecimal: the third controller gets 0000:00:0a.0.
        std::snprintf(pci, sizeof pci, "0000:00:%02x.0", pciSlot++);
        dir = fs::path("devices/pci0000:00") / pci / "nvme" / ns.parent;
      }
      fs::create_directories(root / dir);
      if (!ns.nqn.empty())
        std::ofstream(root / dir / "subsysnqn") << ns.nqn << '\n';
      known = parents.emplace(ns.parent, dir).first;
    }
    const fs::path block = known->second / ns.name;
    fs::create_directories(root / block);
    // From nvme/nvme1/nvme1n2, two steps up is nvme, hence the parent's name again.
    fs::create_symlink(fs::path("../..") / known->second.filename(),
                       root / block / "device");
    fs::create_directories(fs::path(root) / "class/block");
    // Being relative, the link still resolves when the tree is mounted over /sys.
    fs::create_symlink(fs::path("../..") / block,
                       fs::path(root) / "class/block" / ns.name);
  }
}
