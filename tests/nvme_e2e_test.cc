// SPDX-License-Identifier: GPL-2.0-or-later
// End-to-end runs with --nvme: NVMe drives found, grouped by what a made-up
// sysfs says, protected whole by the ignore file, and nothing of it without
// the option. The program runs in a private mount namespace with the made-up
// tree bound over /sys, so no row reads the machine's own.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "e2e_fixture.h"
#include "nvme_sysfs.h"
#include "test_util.h"

namespace {

// The namespaces of the lab guest, as its kernel shows them with native
// multipath: nvme0n1 alone on its controller, nvme1n1 and nvme1n2 on one
// controller, and nvme3n1 shared by the controllers nvme2 and nvme3 of one
// subsystem, which has the hidden paths nvme3c2n1 and nvme3c3n1.
constexpr const char* kNqn0 = "nqn.2019-08.org.qemu:LABNVME0";
constexpr const char* kNqnA = "nqn.2019-08.org.qemu:LABNVMEA";
constexpr const char* kNqnB = "nqn.2019-08.org.qemu:LABSUBSYSB";
const std::vector<SysfsNamespace> kMultipathSysfs = {
    {"nvme0n1", "nvme0", kNqn0},   {"nvme1n1", "nvme1", kNqnA},
    {"nvme1n2", "nvme1", kNqnA},   {"nvme3c2n1", "nvme2", kNqnB},
    {"nvme3c3n1", "nvme3", kNqnB}, {"nvme3n1", "nvme-subsys3", kNqnB}};
// The same guest with nvme_core.multipath=N: the shared namespace shows
// once per controller.
const std::vector<SysfsNamespace> kNoMultipathSysfs = {
    {"nvme0n1", "nvme0", kNqn0},
    {"nvme1n1", "nvme1", kNqnA},
    {"nvme1n2", "nvme1", kNqnA},
    {"nvme2n1", "nvme2", kNqnB},
    {"nvme3n1", "nvme3", kNqnB}};

// The id of the GPT the lab writes on nvme1n2 (fixture blkid-nvme1n2.txt).
constexpr const char* kNvme1n2Uuid = "3c0e7a52-1f4b-4d8e-9a6c-5b2d7e8f9a01";

// What the smartctl stand-in prints: the lab's recorded outputs.
const std::string kSmartctl =
    replay("$3", {{"/dev/sda", "smartctl-sda.json"},
                  {"/dev/nvme0n1", "smartctl-nvme0n1.json"},
                  {"/dev/nvme1n1", "smartctl-nvme1n1.json"},
                  {"/dev/nvme1n2", "smartctl-nvme1n2.json"},
                  {"/dev/nvme2n1", "smartctl-nvme3n1.json"},
                  {"/dev/nvme3n1", "smartctl-nvme3n1.json"}});
const std::string kBlkid = replay(
    "$1",
    {{"/dev/sda", "blkid-sda.txt"}, {"/dev/nvme1n2", "blkid-nvme1n2.txt"}});

// The tagged lines and the report block of a recorded NVMe namespace.
struct Namespace {
  std::string serial;
  std::string bytes;
};
const Namespace kNvme0n1{"LABNVME0", "4294967296"};
const Namespace kNvme1n1{"LABNVMEA", "2147483648"};
const Namespace kNvme1n2{"LABNVMEA", "3221225472"};
const Namespace kNvme3n1{"LABNVMEB", "5368709120"};

std::string tagged(const Namespace& ns) {
  std::string text = "ModelName |QEMU NVMe Ctrl|\nSerial |" + ns.serial + "|\n";
  for (int i = 0; i < 4; ++i) text += "Capacity |" + ns.bytes + "|\n";
  return text + "PowerCycle |0|\nPowerOnHours |0|\n";
}

std::string nvmeBlock(const std::string& path, const Namespace& ns) {
  BlockValues values;
  values.model = "QEMU NVMe Ctrl";
  values.serial = ns.serial;
  values.capacity = ns.bytes;
  return block(path, values);
}

// What the program prints for the recorded sda (fixture smartctl-sda.json).
std::string sdaTagged() {
  return "ModelName |Lab AHCI1 Port 0|\n"
         "Serial |LAB-AHCI1-0|\n"
         "Capacity |1073741824|\n"
         "PowerOnHours |1|\n"
         "PowerCycle |0|\n";
}

std::string calls(const std::string& tool,
                  const std::vector<std::string>& paths) {
  std::string text;
  for (const std::string& path : paths)
    text +=
        tool == "smartctl" ? smartctlCall(path) : tool + " [" + path + "]\n";
  return text;
}

// One row: the case, and the namespaces of its made-up sysfs.
struct NvmeRow {
  E2eCase run;
  std::vector<SysfsNamespace> sysfs;
};

void PrintTo(const NvmeRow& row, std::ostream* os) { PrintTo(row.run, os); }

class NvmeE2e : public E2e, public testing::WithParamInterface<NvmeRow> {};

TEST_P(NvmeE2e, Runs) {
  if (geteuid() != 0)
    GTEST_SKIP() << "binding a made-up /sys needs a mount namespace of root's";
  writeNvmeSysfs(dir + "/sys", GetParam().sysfs);
  E2eCase run = GetParam().run;
  run.leavesFile("sys").wrapper(
      "unshare -m sh -c 'mount --bind sys /sys && exec \"$@\"' sh");
  runCase(run);
}

std::vector<NvmeRow> nvmeRows() {
  const std::string sda = "/dev/sda";
  BlockValues sdaValues;
  sdaValues.model = "Lab AHCI1 Port 0";
  sdaValues.serial = "LAB-AHCI1-0";
  sdaValues.capacity = "1073741824";
  sdaValues.hours = "1";
  const std::string sdaBlock = block(sda, sdaValues);
  const std::string leftOutDrive12 =
      "kelvaro: left out with /dev/nvme1n1, as namespaces of the same NVMe "
      "drive: /dev/nvme1n1, /dev/nvme1n2\n";
  return {
      // hwinfo's order holds among the sd disks.
      {E2eCase("SingleNamespaceDrive")
           .arguments("--nvme")
           .hwinfo(hwinfoLines({"/dev/nvme0n1", sda}))
           .smartctl(kSmartctl)
           .out(kStartLines + tagged(kNvme0n1) + sdaTagged() +
                report(nvmeBlock("/dev/nvme0n1", kNvme0n1) + sdaBlock))
           .calls(kHwinfoCall + calls("smartctl", {"/dev/nvme0n1", sda})),
       kMultipathSysfs},
      // The lab's hwinfo lists nvme1n2 first: the drive's record is named
      // by it, and smartctl reads the drive once, there.
      {E2eCase("TwoNamespacesAreOneRecord")
           .arguments("--nvme")
           .hwinfo(hwinfoLines({"/dev/nvme1n2", sda, "/dev/nvme1n1"}))
           .smartctl(kSmartctl)
           .out(kStartLines + tagged(kNvme1n2) + sdaTagged() +
                report(nvmeBlock("/dev/nvme1n2", kNvme1n2) + sdaBlock))
           .calls(kHwinfoCall + calls("smartctl", {"/dev/nvme1n2", sda})),
       kMultipathSysfs},
      {E2eCase("TwoDrives")
           .arguments("--nvme")
           .hwinfo(hwinfoLines({"/dev/nvme1n1", "/dev/nvme0n1"}))
           .smartctl(kSmartctl)
           .out(kStartLines + tagged(kNvme1n1) + tagged(kNvme0n1) +
                report(nvmeBlock("/dev/nvme1n1", kNvme1n1) +
                       nvmeBlock("/dev/nvme0n1", kNvme0n1)))
           .calls(kHwinfoCall +
                  calls("smartctl", {"/dev/nvme1n1", "/dev/nvme0n1"})),
       kMultipathSysfs},
      // The namespace head of a two-controller subsystem is one drive; a
      // hidden per-controller path, were hwinfo to list one, is no disk.
      {E2eCase("MultipathDriveIsOneRecord")
           .arguments("--nvme")
           .hwinfo(hwinfoLines({"/dev/nvme3n1", "/dev/nvme3c2n1"}))
           .smartctl(kSmartctl)
           .out(kStartLines + tagged(kNvme3n1) +
                report(nvmeBlock("/dev/nvme3n1", kNvme3n1)))
           .calls(kHwinfoCall + calls("smartctl", {"/dev/nvme3n1"})),
       kMultipathSysfs},
      // Without native multipath the one namespace shows as nvme2n1 and
      // nvme3n1, in the lab's order: one NQN, one drive, one smartctl.
      {E2eCase("SameDriveWithMultipathOffIsOneRecord")
           .arguments("--nvme")
           .hwinfo(hwinfoLines({"/dev/nvme3n1", sda, "/dev/nvme2n1"}))
           .smartctl(kSmartctl)
           .out(kStartLines + tagged(kNvme3n1) + sdaTagged() +
                report(nvmeBlock("/dev/nvme3n1", kNvme3n1) + sdaBlock))
           .calls(kHwinfoCall + calls("smartctl", {"/dev/nvme3n1", sda})),
       kNoMultipathSysfs},
      // The entry names the drive's second namespace: blkid checks that
      // one, and no node of the drive is read.
      {E2eCase("EntryForTheSecondNamespaceLeavesTheDriveOut")
           .arguments("--nvme")
           .hwinfo(hwinfoLines({"/dev/nvme1n1", sda, "/dev/nvme1n2"}))
           .blkid(kBlkid)
           .smartctl(kSmartctl)
           .ignoreFile("/dev/nvme1n2:" + std::string(kNvme1n2Uuid) + "\n")
           .out(kStartLines + sdaTagged() + report(sdaBlock))
           .calls(kHwinfoCall + calls("blkid", {"/dev/nvme1n2"}) +
                  calls("smartctl", {sda}))
           .stderrHas("kelvaro: left out /dev/nvme1n1: ignoreDrives.conf "
                      "names \"/dev/nvme1n2\" with the partition-table id \"" +
                      std::string(kNvme1n2Uuid) +
                      "\", which /dev/nvme1n2 carries\n" + leftOutDrive12),
       kMultipathSysfs},
      // The entry's name is no namespace here; every listed disk and every
      // namespace of each drive is asked for its id, and the namespace
      // that carries it takes its drive out.
      {E2eCase("IdCarriedByANamespaceUnderAnotherName")
           .arguments("--nvme")
           .hwinfo(hwinfoLines(
               {sda, "/dev/nvme1n1", "/dev/nvme1n2", "/dev/nvme0n1"}))
           .blkid(kBlkid)
           .smartctl(kSmartctl)
           .ignoreFile("/dev/nvme7n2:" + std::string(kNvme1n2Uuid) + "\n")
           .out(kStartLines + sdaTagged() + tagged(kNvme0n1) +
                report(sdaBlock + nvmeBlock("/dev/nvme0n1", kNvme0n1)))
           .calls(kHwinfoCall +
                  calls("blkid",
                        {sda, "/dev/nvme1n1", "/dev/nvme1n2", "/dev/nvme0n1"}) +
                  calls("smartctl", {sda, "/dev/nvme0n1"}))
           .stderrHas("kelvaro: left out /dev/nvme1n1: ignoreDrives.conf "
                      "names \"/dev/nvme7n2\" with the partition-table id \"" +
                      std::string(kNvme1n2Uuid) +
                      "\", which /dev/nvme1n2 carries\n" + leftOutDrive12),
       kMultipathSysfs},
      // An NVMe drive in a USB enclosure is an sd disk: an NVMe entry is
      // followed to it by its id too.
      {E2eCase("NvmeEntryFollowedToAnSdDisk")
           .arguments("--nvme")
           .hwinfo(hwinfoLines({sda, "/dev/nvme0n1"}))
           .blkid(kBlkid)
           .smartctl(kSmartctl)
           .ignoreFile("/dev/nvme4n1:" + std::string(kSdaUuid) + "\n")
           .out(kStartLines + tagged(kNvme0n1) +
                report(nvmeBlock("/dev/nvme0n1", kNvme0n1)))
           .calls(kHwinfoCall + calls("blkid", {sda, "/dev/nvme0n1"}) +
                  calls("smartctl", {"/dev/nvme0n1"}))
           .stderrHas("kelvaro: left out /dev/sda: ignoreDrives.conf names "
                      "\"/dev/nvme4n1\" with the partition-table id \"" +
                      std::string(kSdaUuid) + "\", which /dev/sda carries\n"),
       kMultipathSysfs},
      {E2eCase("MismatchStops")
           .arguments("--nvme")
           .hwinfo(hwinfoLines({"/dev/nvme1n1", "/dev/nvme1n2"}))
           .blkid(kBlkid)
           .smartctl(kSmartctl)
           .ignoreFile("/dev/nvme1n2:" + std::string(kSdaUuid) + "\n")
           .out(uuidError("/dev/nvme1n2"))
           .status(1)
           .calls(kHwinfoCall + calls("blkid", {"/dev/nvme1n2"})),
       kMultipathSysfs},
      // An NVMe line that cannot protect its namespace stops the run, as
      // an sd one does.
      {E2eCase("NvmeLineWithoutColonStops")
           .arguments("--nvme")
           .hwinfo(hwinfoLines({"/dev/nvme1n1"}))
           .smartctl(kSmartctl)
           .ignoreFile("/dev/nvme1n2\n")
           .out(kStartLines +
                std::string("[ERROR] ignoreDrives.conf line 1 names a disk but "
                            "has no colon before a partition-table id: "
                            "\"/dev/nvme1n2\"\n"))
           .status(1)
           .calls(kHwinfoCall),
       kMultipathSysfs},
      // sysfs says nothing: the nvmeX prefix decides, and a note says so.
      {E2eCase("NoSysfsEntryGroupsByPrefixWithANote")
           .arguments("--nvme")
           .hwinfo(
               hwinfoLines({"/dev/nvme1n2", "/dev/nvme0n1", "/dev/nvme1n1"}))
           .smartctl(kSmartctl)
           .out(kStartLines + tagged(kNvme1n2) + tagged(kNvme0n1) +
                report(nvmeBlock("/dev/nvme1n2", kNvme1n2) +
                       nvmeBlock("/dev/nvme0n1", kNvme0n1)))
           .calls(kHwinfoCall +
                  calls("smartctl", {"/dev/nvme1n2", "/dev/nvme0n1"}))
           .stderrIs("kelvaro: sysfs did not say which NVMe drive "
                     "/dev/nvme1n2, /dev/nvme0n1, /dev/nvme1n1 belong to: the "
                     "namespaces whose names begin with the same nvmeX are "
                     "taken as one drive\n"
                     "kelvaro: no ignoreDrives.conf was found in the working "
                     "directory, so no disk is left out\n"),
       {}},
      // Without --nvme nothing of this: no NVMe record, the NVMe line of
      // the ignore file skipped, no sysfs read, and every word as before.
      {E2eCase("WithoutTheOptionNothingChanges")
           .hwinfo(hwinfoLines({"/dev/nvme1n2", sda, "/dev/nvme1n1"}))
           .blkid(kBlkid)
           .smartctl(kSmartctl)
           .ignoreFile("/dev/nvme1n2\n/dev/nvme1n1:" + std::string(kSdaUuid) +
                       "\n")
           .out(kStartLines + sdaTagged() + report(sdaBlock))
           .calls(kHwinfoCall + calls("smartctl", {sda}))
           .stderrIs(kNoEntryNote),
       kMultipathSysfs},
      {E2eCase("WithoutTheOptionOnlyNvmeDisksGiveTheSameNote")
           .hwinfo(hwinfoLines({"/dev/nvme1n2", "/dev/nvme1n1"}))
           .smartctl(kSmartctl)
           .out(kStartLines + report(""))
           .calls(kHwinfoCall)
           .stderrHas("kelvaro: hwinfo listed no /dev/sd disk, only "
                      "/dev/nvme1n2, /dev/nvme1n1, which kelvaro does not "
                      "report: it takes stock of /dev/sd disks only\n"),
       {}},
  };
}

// The runs of the documents: the whole output, read by Python's parser.
class NvmeDocuments : public E2e {
 protected:
  void SetUp() override {
    E2e::SetUp();
    if (geteuid() != 0)
      GTEST_SKIP() << "binding a made-up /sys needs a mount namespace of "
                      "root's";
    writeNvmeSysfs(dir + "/sys", kMultipathSysfs);
    writeTool("hwinfo", hwinfoLines({"/dev/nvme1n1", sda, "/dev/nvme1n2",
                                     "/dev/nvme0n1"}));
    writeTool("blkid", kBlkid);
    writeTool("smartctl", kSmartctl);
    writeFile("ignoreDrives.conf",
              "/dev/nvme1n2:" + std::string(kNvme1n2Uuid) + "\n");
  }

  // The run's standard output, with these arguments; `then` is shell text
  // its output is piped into.
  Result run(const std::string& arguments, const std::string& then = "") {
    return runShell(
        "unshare -m sh -c 'mount --bind sys /sys && exec \"$@\"' "
        "sh " +
        program() + " " + arguments + then);
  }

  const std::string sda = "/dev/sda";
};

TEST_F(NvmeDocuments, JsonGivesTheNvmeObjectAndTheDriveLeftOut) {
  const Result result =
      run("--nvme --json",
          " | python3 -c 'import json, sys; d = json.load(sys.stdin); "
          "print(json.dumps(d[\"left_out\"])); "
          "[print(json.dumps(x[\"nvme\"])) for x in d[\"disks\"]]'");
  ASSERT_EQ(0, result.status) << errors();
  EXPECT_EQ(
      "[{\"path\": \"/dev/nvme1n1\", \"ignore_entry\": \"/dev/nvme1n2\", "
      "\"ptuuid\": \"" +
          std::string(kNvme1n2Uuid) +
          "\"}]\n"
          "null\n"
          "{\"namespaces\": [\"/dev/nvme0n1\"], \"critical_warning\": 0, "
          "\"available_spare\": 0, \"available_spare_threshold\": 0, "
          "\"percentage_used\": 0, \"media_errors\": 0, "
          "\"unsafe_shutdowns\": 0, \"num_err_log_entries\": 0, "
          "\"temperature\": 50}\n",
      result.out);
}

TEST_F(NvmeDocuments, MetricsGiveTheNvmeSamples) {
  const Result result = run("--nvme --prometheus",
                            " | grep -e '^kelvaro_disk_nvme' -e "
                            "'^kelvaro_disk_left_out'");
  EXPECT_EQ(
      "kelvaro_disk_nvme_namespace{disk=\"/dev/nvme0n1\",namespace=\"/dev/"
      "nvme0n1\"} 1\n"
      "kelvaro_disk_nvme_critical_warning{disk=\"/dev/nvme0n1\"} 0\n"
      "kelvaro_disk_nvme_available_spare_percent{disk=\"/dev/nvme0n1\"} 0\n"
      "kelvaro_disk_nvme_available_spare_threshold_percent{disk=\"/dev/"
      "nvme0n1\"} 0\n"
      "kelvaro_disk_nvme_percentage_used_percent{disk=\"/dev/nvme0n1\"} 0\n"
      "kelvaro_disk_nvme_media_errors_total{disk=\"/dev/nvme0n1\"} 0\n"
      "kelvaro_disk_nvme_unsafe_shutdowns_total{disk=\"/dev/nvme0n1\"} 0\n"
      "kelvaro_disk_nvme_error_log_entries_total{disk=\"/dev/nvme0n1\"} 0\n"
      "kelvaro_disk_nvme_temperature_celsius{disk=\"/dev/nvme0n1\"} 50\n"
      "kelvaro_disk_left_out{disk=\"/dev/nvme1n1\",ignore_entry=\"/dev/"
      "nvme1n2\"} 1\n",
      result.out);
  // Without the option the document has no NVMe family at all.
  const Result without = run("--prometheus", " | grep -c kelvaro_disk_nvme");
  EXPECT_EQ("0\n", without.out);
}

// The real NVMe outputs of the collection beside the repository: the
// block's values and the "nvme" object hold what Python's JSON parser
// finds, the capacity being user_capacity's. Skipped without the
// collection.
class NvmeCorpus : public E2e {};

TEST_F(NvmeCorpus, DocumentMatchesJsonOfRealNvmeOutputs) {
  if (geteuid() != 0)
    GTEST_SKIP() << "binding a made-up /sys needs a mount namespace of root's";
  std::vector<std::string> files;
  for (const std::string& file : replayCorpus())
    if (readFile(file).find("nvme_smart_health_information_log") !=
        std::string::npos)
      files.push_back(file);
  if (files.empty())
    GTEST_SKIP() << "no NVMe output in the collection at " << KELVARO_CORPUS;
  writeTool("hwinfo", hwinfoLines({"/dev/nvme0n1"}));
  writeNvmeSysfs(dir + "/sys", {{"nvme0n1", "nvme0", "nqn.corpus"}});
  const std::string check = fixture("../nvme_check.py");
  for (const std::string& file : files) {
    const Result result = runShell(
        "export KELVARO_SAMPLE=" + shellQuote(file) +
        " && unshare -m sh -c 'mount --bind sys /sys && exec \"$@\"' sh " +
        program() + " --nvme --json > doc.json && python3 " +
        shellQuote(check) + " \"$KELVARO_SAMPLE\" doc.json /dev/nvme0n1");
    EXPECT_EQ(0, result.status) << file << "\n" << result.out << errors();
  }
}

INSTANTIATE_TEST_SUITE_P(Nvme, NvmeE2e, testing::ValuesIn(nvmeRows()),
                         [](const testing::TestParamInfo<NvmeRow>& row) {
                           return row.param.run.name();
                         });

}  // namespace
