// SPDX-License-Identifier: GPL-2.0-or-later
#include "nvme.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "nvme_sysfs.h"

namespace {

namespace fs = std::filesystem;

TEST(IsNvmeNamespace, OnlyANamespaceNode) {
  struct Case {
    const char* path;
    bool isNamespace;
  };
  const Case cases[] = {
      {"/dev/nvme0n1", true},     {"/dev/nvme12n34", true},
      {"/dev/nvme0", false},      {"/dev/nvme0n", false},
      {"/dev/nvme0n1p1", false},  {"/dev/nvme3c2n1", false},
      {"/dev/nvmen1", false},     {"/dev/nvme0n1 ", false},
      {"/dev/nvme0n1/..", false}, {"/dev/sda", false},
      {"nvme0n1", false},         {"/dev/nvme0n1\n", false},
      {"/dev/ng0n1", false},      {"/dev/nvme-fabrics", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(isNvmeNamespace(c.path), c.isNamespace) << c.path;
  EXPECT_EQ(nvmePrefixOf("/dev/nvme12n3"), "nvme12");
}

// A made-up /sys in a temporary directory, gone with the test.
class NvmeGroupingTest : public testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/kelvaro-nvme-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    root = name;
  }
  void TearDown() override { fs::remove_all(root); }

  // The namespaces of each drive, as /dev paths.
  std::vector<std::vector<std::string>> drivesOf(
      const std::vector<std::string>& paths) {
    grouping = groupNvmeNamespaces(paths, root);
    std::vector<std::vector<std::string>> drives;
    for (const NvmeDrive& drive : grouping.drives)
      drives.push_back(drive.namespaces);
    return drives;
  }

  std::string root;
  NvmeGrouping grouping;
};

using Drives = std::vector<std::vector<std::string>>;

TEST_F(NvmeGroupingTest, SameSubsystemIsOneDriveInListingOrder) {
  // The lab guest with native multipath: two namespaces of one controller,
  // a single-namespace drive, and a subsystem of two controllers (nvme2,
  // nvme3) whose shared namespace has the subsystem's number.
  writeNvmeSysfs(
      root, {{"nvme0n1", "nvme0", "nqn.2019-08.org.qemu:LABNVME0"},
             {"nvme1n1", "nvme1", "nqn.2019-08.org.qemu:LABNVMEA"},
             {"nvme1n2", "nvme1", "nqn.2019-08.org.qemu:LABNVMEA"},
             {"nvme3n1", "nvme-subsys3", "nqn.2019-08.org.qemu:LABSUBSYSB"}});
  EXPECT_EQ(drivesOf({"/dev/nvme0n1", "/dev/nvme3n1", "/dev/nvme1n2",
                      "/dev/nvme1n1"}),
            (Drives{{"/dev/nvme0n1"},
                    {"/dev/nvme3n1"},
                    {"/dev/nvme1n2", "/dev/nvme1n1"}}));
  EXPECT_TRUE(grouping.unanswered.empty());
}

TEST_F(NvmeGroupingTest, WithoutMultipathOneNamespaceUnderTwoNamesIsOneDrive) {
  // nvme_core.multipath=N: each controller shows the shared namespace.
  writeNvmeSysfs(root, {{"nvme2n1", "nvme2", "nqn.2019-08.org.qemu:LABSUBSYSB"},
                        {"nvme3n1", "nvme3", "nqn.2019-08.org.qemu:LABSUBSYSB"},
                        {"nvme1n1", "nvme1", "nqn.2019-08.org.qemu:LABNVMEA"}});
  EXPECT_EQ(drivesOf({"/dev/nvme3n1", "/dev/nvme1n1", "/dev/nvme2n1"}),
            (Drives{{"/dev/nvme3n1", "/dev/nvme2n1"}, {"/dev/nvme1n1"}}));
}

TEST_F(NvmeGroupingTest, ANamespaceListedTwiceCountsOnce) {
  writeNvmeSysfs(root, {{"nvme0n1", "nvme0", "nqn.a"}});
  EXPECT_EQ(drivesOf({"/dev/nvme0n1", "/dev/nvme0n1"}),
            (Drives{{"/dev/nvme0n1"}}));
}

TEST_F(NvmeGroupingTest, WithoutAnAnswerTheNvmePrefixDecides) {
  // nvme4n1 has no sysfs entry at all, nvme1n2's controller no subsysnqn,
  // nvme5n1's attribute is empty. Each joins what shares its prefix,
  // however sysfs answered for that one, and the drive stays whole.
  writeNvmeSysfs(root, {{"nvme1n1", "nvme1", "nqn.a"},
                        {"nvme1n2", "nvme1x", ""},
                        {"nvme2n1", "nvme2", "nqn.b"},
                        {"nvme5n1", "nvme5", "\n"}});
  EXPECT_EQ(drivesOf({"/dev/nvme4n1", "/dev/nvme1n2", "/dev/nvme2n1",
                      "/dev/nvme4n2", "/dev/nvme1n1", "/dev/nvme5n1"}),
            (Drives{{"/dev/nvme4n1", "/dev/nvme4n2"},
                    {"/dev/nvme1n2", "/dev/nvme1n1"},
                    {"/dev/nvme2n1"},
                    {"/dev/nvme5n1"}}));
  EXPECT_EQ(grouping.unanswered,
            (std::vector<std::string>{"/dev/nvme4n1", "/dev/nvme1n2",
                                      "/dev/nvme4n2", "/dev/nvme5n1"}));
}

TEST_F(NvmeGroupingTest, AnUnreadableAttributeIsNoAnswer) {
  // A directory opens, and then fails to read, also for root.
  writeNvmeSysfs(root,
                 {{"nvme0n1", "nvme0", "nqn.a"}, {"nvme1n1", "nvme1", ""}});
  fs::create_directory(root + "/class/block/nvme1n1/device/subsysnqn");
  EXPECT_EQ(drivesOf({"/dev/nvme0n1", "/dev/nvme1n1"}),
            (Drives{{"/dev/nvme0n1"}, {"/dev/nvme1n1"}}));
  EXPECT_EQ(grouping.unanswered, std::vector<std::string>{"/dev/nvme1n1"});
}

}  // namespace
