// SPDX-License-Identifier: GPL-2.0-or-later
// End-to-end scenarios of the program as the real tools drive it.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "e2e_fixture.h"
#include "test_util.h"

namespace {

// What the recorded smartctl output of the WD40EFRX disk (sde) shows.
constexpr const char* kSdeTagged =
    "ModelFamily |Western Digital Red|\n"
    "ModelName |WDC WD40EFRX-68N32N0|\n"
    "Serial |WD-WCC7K1234567|\n"
    "Capacity |4398046511104|\n"
    "PowerOnHours |1|\n"
    "PowerCycle |0|\n"
    "ErrorCount |0|\n";

// A drive whose values are all set and distinct, laid out as smartctl lays
// out an ATA disk that counts power-on time in minutes: "hours" is followed
// by a comma, the self-test entry repeats it, the family holds an escaped
// quote, and the error count has no comma after it.
constexpr const char* kRichSmartctl = R"sh(cat <<'JSON'
{
  "model_family": "Toshiba 3.5\" MG03ACAxxx(Y) Enterprise HDD",
  "model_name": "TOSHIBA MG03ACA100",
  "serial_number": "14ABCDEF",
  "user_capacity": {
    "blocks": 1953525168,
    "bytes": 1000204886016
  },
  "power_on_time": {
    "hours": 345,
    "minutes": 12
  },
  "power_cycle_count": 4169,
  "ata_smart_self_test_log": {
    "standard": {
      "table": [
        {
          "power_on_time": {
            "hours": 300
          }
        }
      ],
      "error_count_total": 12
    }
  }
}
JSON
)sh";

constexpr const char* kRichTagged =
    "ModelFamily |Toshiba 3.5\" MG03ACAxxx(Y) Enterprise HDD|\n"
    "ModelName |TOSHIBA MG03ACA100|\n"
    "Serial |14ABCDEF|\n"
    "Capacity |1000204886016|\n"
    "PowerOnHours |345|\n"
    "PowerCycle |4169|\n"
    "PowerOnHours |300|\n"
    "ErrorCount |12|\n";

// The report block of the recorded SCSI disk sdk: smartctl 7.3 shows its
// capacity and, as scsi_model_name, its model name, and nothing else.
constexpr const char* kSdkBlock =
    "Path:          /dev/sdk\n"
    "ModelFamily:   \n"
    "ModelName:     QEMU QEMU HARDDISK\n"
    "Capacity:      1073741824\n"
    "Serial:        \n"
    "PowerOnHours:  0\n"
    "PowerCycle:   0\n"
    "ErrorCount:    0\n"
    "\n";

// A SAS disk's output as smartctl 7.3 prints it, cut to the members that
// matter here and a few around them.
constexpr const char* kSasSmartctl = R"sh(cat <<'JSON'
{
  "device": {
    "type": "scsi",
    "protocol": "SCSI"
  },
  "scsi_vendor": "SEAGATE",
  "scsi_product": "ST600MP0036",
  "scsi_model_name": "SEAGATE ST600MP0036",
  "serial_number": "WFK0ABCD",
  "user_capacity": {
    "blocks": 1172123568,
    "bytes": 600127266816
  },
  "power_on_time": {
    "hours": 42344,
    "minutes": 12
  },
  "scsi_start_stop_cycle_counter": {
    "specified_cycle_count_over_device_lifetime": 10000,
    "accumulated_start_stop_cycles": 1090,
    "specified_load_unload_count_over_device_lifetime": 300000,
    "accumulated_load_unload_cycles": 1109
  },
  "scsi_self_test_0": {
    "code": {
      "value": 1,
      "string": "Background short"
    },
    "power_on_time": {
      "hours": 42000,
      "aka": "accumulated_power_on_hours"
    }
  }
}
JSON
)sh";

// Shell text that prints the recorded output for the device named by $3 and
// exits with the status smartctl gave for it; nothing, and 0, for any other.
std::string replayWithStatus(
    const std::vector<std::tuple<std::string, std::string, int>>& outputs) {
  std::string text = "case \"$3\" in\n";
  for (const auto& [path, file, status] : outputs)
    text += shellQuote(path) + ") " + catFixture(file) + "exit " +
            std::to_string(status) + " ;;\n";
  return text + "esac\n";
}

// Address space for a run (KiB), enough for the program's ordinary work, and
// a line that cannot be read whole within it.
constexpr long kMemoryLimit = 100'000;
constexpr std::size_t kLineBeyondTheLimit = 100'000'000;

// A wrapper that starts the program with its standard output on a pipe
// whose reader has gone (EPIPE).
constexpr const char* kOnPipeWithoutReader =
    "python3 -c 'import os, sys; r, w = os.pipe(); os.close(r); "
    "os.dup2(w, 1); os.execv(sys.argv[1], sys.argv[1:])'";

// Wrapper words that run the program with its standard error a pipe, whose
// text reaches the run's standard error, and its status kept.
constexpr const char* kStandardErrorThroughAPipe =
    "sh -c 'exec 3>&1; s=$( { { \"$@\" 2>&1 >&3 3>&- 4>&-; echo $? >&4; } "
    "| cat >&2; } 4>&1 ); exit $s' sh";

std::vector<E2eCase> scenarios() {
  const std::string noIgnoreFile =
      "kelvaro: no ignoreDrives.conf was found in the working directory, so "
      "no disk is left out\n";
  const std::string sdaBlkid = replay("$1", {{"/dev/sda", "blkid-sda.txt"}});
  const std::string sdaEntry = "/dev/sda:" + std::string(kSdaUuid) + "\n";
  const std::string sdaBlkidCall = "blkid [/dev/sda]\n";

  std::string recordedBlocks;
  std::string recordedCalls = kHwinfoCall;
  for (const std::string& disk : kRecordedSdDisks) {
    recordedBlocks += emptyBlock(disk);
    recordedCalls += smartctlCall(disk);
  }

  return {
      E2eCase("NoSdDisk")
          .hwinfo(catFixture("hwinfo-short-disk.no-sd-disks.txt"))
          .blkid("")
          .smartctl("")
          .out(kStartLines + report(""))
          .calls(kHwinfoCall)
          .stderrIs("kelvaro: hwinfo listed no /dev/sd disk, only /dev/vda, "
                    "which kelvaro does not report: it takes stock of /dev/sd "
                    "disks only\n" +
                    noIgnoreFile),
      // Past the first few, the other disks are counted.
      E2eCase("NoSdDiskAmongManyOthers")
          .hwinfo(hwinfoLines({"/dev/vda", "/dev/nvme0n1", "/dev/vdb",
                               "/dev/nvme1n1", "/dev/vdc", "/dev/vdd",
                               "/dev/nvme2n1"}))
          .out(kStartLines + report(""))
          .calls(kHwinfoCall)
          .stderrIs("kelvaro: hwinfo listed no /dev/sd disk, only /dev/vda, "
                    "/dev/nvme0n1, /dev/vdb, /dev/nvme1n1, /dev/vdc and 2 "
                    "more, which kelvaro does not report: it takes stock of "
                    "/dev/sd disks only\n" +
                    noIgnoreFile),
      // An empty listing says just that.
      E2eCase("EmptyListing")
          .hwinfo("echo 'disk:'\n")
          .out(kStartLines + report(""))
          .calls(kHwinfoCall)
          .stderrIs("kelvaro: hwinfo listed no /dev/sd disk\n" + noIgnoreFile),

      // A stop in text mode reaches the person at the terminal however the
      // report is redirected: on standard output as the report's last line,
      // and on standard error, here a pipe, as a note.
      E2eCase("StopAlsoReachesAPipedStandardError")
          .wrapper(kStandardErrorThroughAPipe)
          .out(kStartLines + toolMissing("hwinfo", "No such file or directory"))
          .status(1)
          .stderrIs("kelvaro: error: " +
                    toolMissingMessage("hwinfo", "No such file or directory") +
                    "\n"),
      // Both are one open file: the line shows once.
      E2eCase("StopShowsOnceWhenStandardErrorIsStandardOutput")
          .prefix("exec 2>&1 && ")
          .out(kStartLines + toolMissing("hwinfo", "No such file or directory"))
          .status(1)
          .stderrIs(""),
      // With --json the line goes to standard error alone, once.
      E2eCase("JsonStopOnlyOnStandardError")
          .wrapper(kStandardErrorThroughAPipe)
          .arguments("--json")
          .status(1)
          .stderrIs(toolMissing("hwinfo", "No such file or directory")),

      E2eCase("RealListingReportsEverySdDiskInOrder")
          .hwinfo(catFixture("hwinfo-short-disk.txt"))
          .smartctl("")
          .out(kStartLines + report(recordedBlocks))
          .calls(recordedCalls),

      E2eCase("TypicalRunLeavesOutTheIgnoredDisk")
          .hwinfo(hwinfoLines({"/dev/sda", "/dev/sdb"}))
          .blkid(sdaBlkid)
          .smartctl(replay("$3", {{"/dev/sdb", "smartctl-sde.json"}}))
          .ignoreFile(sdaEntry)
          .out(kStartLines + std::string(kSdeTagged) +
               report("Path:          /dev/sdb\n"
                      "ModelFamily:   Western Digital Red\n"
                      "ModelName:     WDC WD40EFRX-68N32N0\n"
                      "Capacity:      4398046511104\n"
                      "Serial:        WD-WCC7K1234567\n"
                      "PowerOnHours:  1\n"
                      "PowerCycle:   0\n"
                      "ErrorCount:    0\n"
                      "\n"))
          .calls(kHwinfoCall + sdaBlkidCall + smartctlCall("/dev/sdb")),

      // The first disk's values must reach its own block and only that one:
      // the second disk (SCSI: capacity and model name) shows nothing of the
      // first.
      E2eCase("ValuesReachEachDisksOwnRecord")
          .hwinfo(hwinfoLines({"/dev/sda", "/dev/sdk"}))
          .blkid("")
          .smartctl("if [ \"$3\" = /dev/sda ]; then\n" +
                    std::string(kRichSmartctl) + "else\n" +
                    catFixture("smartctl-sdk.json") + "exit 4\nfi\n")
          .out(kStartLines + std::string(kRichTagged) +
               "Capacity |1073741824|\n" +
               report("Path:          /dev/sda\n"
                      "ModelFamily:   Toshiba 3.5\" MG03ACAxxx(Y) Enterprise "
                      "HDD\n"
                      "ModelName:     TOSHIBA MG03ACA100\n"
                      "Capacity:      1000204886016\n"
                      "Serial:        14ABCDEF\n"
                      "PowerOnHours:  345\n"
                      "PowerCycle:   4169\n"
                      "ErrorCount:    12\n"
                      "\n" +
                      std::string(kSdkBlock)))
          .calls(kHwinfoCall + smartctlCall("/dev/sda") +
                 smartctlCall("/dev/sdk")),

      E2eCase("WrongUuidStopsBeforeAnySmartRead")
          .hwinfo(hwinfoLines({"/dev/sdb", "/dev/sda"}))
          .blkid(sdaBlkid)
          .smartctl("")
          .ignoreFile("/dev/sda:2d0807b6-bc93-4386-b381-6fc7d9cb75bb\n")
          .out(uuidError("/dev/sda"))
          .status(1)
          .calls(kHwinfoCall + sdaBlkidCall)
          // Standard error says why, for a run whose output went to a file.
          .stderrHas("kelvaro: ignoreDrives.conf expects "
                     "\"2d0807b6-bc93-4386-b381-6fc7d9cb75bb\" for /dev/sda, "
                     "but blkid reported \"" +
                     std::string(kSdaUuid) + "\"\n"),

      E2eCase("UuidComparedCaseSensitively")
          .hwinfo(hwinfoLines({"/dev/sda"}))
          .blkid(sdaBlkid)
          .smartctl("")
          .ignoreFile("/dev/sda:2D0807B6-BC93-4386-B381-6FC7D9CB75BA\n")
          .out(uuidError("/dev/sda"))
          .status(1)
          .calls(kHwinfoCall + sdaBlkidCall)
          .stderrHas("\"" + std::string(kSdaUuid) +
                     "\"; they differ only by letter case\n"),

      E2eCase("CrlfIgnoreFileStops")
          .hwinfo(hwinfoLines({"/dev/sda"}))
          .blkid(sdaBlkid)
          .smartctl("")
          .ignoreFile("/dev/sda:" + std::string(kSdaUuid) + "\r\n")
          .out(uuidError("/dev/sda"))
          .status(1)
          .calls(kHwinfoCall + sdaBlkidCall)
          .stderrHas("expects \"" + std::string(kSdaUuid) +
                     "\\r\" for "
                     "/dev/sda, but blkid reported \"" +
                     kSdaUuid +
                     "\"; they differ only by a trailing CR or blank\n"),

      E2eCase("OnlyTheFirstMismatchIsReported")
          .hwinfo(hwinfoLines({"/dev/sda", "/dev/sdb"}))
          .blkid("")
          .smartctl("")
          .ignoreFile("/dev/sdb:one\n/dev/sda:two\n")
          .out(uuidError("/dev/sdb"))
          .status(1)
          .calls(kHwinfoCall + std::string("blkid [/dev/sdb]\n")),

      // An MBR disk's id is 8 hex digits, and a 27th disk's name is 9
      // characters long: both must still match their entries.
      E2eCase("MbrAndTwoLetterDisksAreLeftOut")
          .hwinfo(hwinfoLines({"/dev/sdg", "/dev/sdaa", "/dev/sdb"}))
          .blkid(replay("$1", {{"/dev/sdg", "blkid-sdg.txt"},
                               {"/dev/sdaa", "blkid-sdaa.txt"}}))
          .smartctl("")
          .ignoreFile("/dev/sdaa:5bdc5f93-b9bd-4990-985f-edfc54b9e743\n"
                      "/dev/sdg:1a2b3c4d")
          .out(kStartLines + report(emptyBlock("/dev/sdb")))
          .calls(kHwinfoCall +
                 std::string("blkid [/dev/sdaa]\nblkid [/dev/sdg]\n") +
                 smartctlCall("/dev/sdb")),

      // sdh has a filesystem on the whole disk, so no PTUUID; for a blank
      // disk blkid prints nothing at all and exits 2.
      E2eCase("EmptyUuidMatchesDiskWithoutPartitionTable")
          .hwinfo(hwinfoLines({"/dev/sdh", "/dev/sdb", "/dev/sdc"}))
          .blkid(replay("$1", {{"/dev/sdh", "blkid-sdh.txt"}}) +
                 "[ \"$1\" = /dev/sdh ] || exit 2\n")
          .smartctl("")
          .ignoreFile("/dev/sdh:\n/dev/sdb:\n")
          .out(kStartLines + report(emptyBlock("/dev/sdc")))
          .calls(kHwinfoCall +
                 std::string("blkid [/dev/sdh]\nblkid [/dev/sdb]\n") +
                 smartctlCall("/dev/sdc")),

      E2eCase("DiskListedTwiceIsCheckedAndReportedTwice")
          .hwinfo(hwinfoLines({"/dev/sda", "/dev/sdb", "/dev/sda", "/dev/sdb"}))
          .blkid(sdaBlkid)
          .smartctl("")
          .ignoreFile(sdaEntry)
          .out(kStartLines +
               report(emptyBlock("/dev/sdb") + emptyBlock("/dev/sdb")))
          // blkid is asked once for the two records of sda.
          .calls(kHwinfoCall + sdaBlkidCall + smartctlCall("/dev/sdb") +
                 smartctlCall("/dev/sdb")),

      E2eCase("ExtraLeadingFieldIsIgnored")
          .hwinfo(hwinfoLines({"/dev/sda", "/dev/sdb"}))
          .blkid(sdaBlkid)
          .smartctl("")
          .ignoreFile("rack3:" + sdaEntry)
          .out(kStartLines + report(emptyBlock("/dev/sdb")))
          .calls(kHwinfoCall + sdaBlkidCall + smartctlCall("/dev/sdb")),

      // Device names come from hwinfo's output: the shell must expand nothing
      // in them, so each tool gets the name exactly as it was printed, and no
      // file p1 to p4 is made.
      E2eCase("DeviceNamesReachTheToolsUnchanged")
          .hwinfo("printf '  %s  x\\n' '/dev/sd$(touch${IFS}p1)' "
                  "'/dev/sd`touch${IFS}p2`' '/dev/sd;touch${IFS}p3' "
                  "\"/dev/sd'q'\" '/dev/sd\"|>p4&*'\n")
          .blkid("")
          .smartctl("")
          .ignoreFile("/dev/sd;touch${IFS}p3:\n")
          .out(kStartLines +
               report(emptyBlock("/dev/sd$(touch${IFS}p1)") +
                      emptyBlock("/dev/sd`touch${IFS}p2`") +
                      emptyBlock("/dev/sd'q'") + emptyBlock("/dev/sd\"|>p4&*")))
          .calls(kHwinfoCall + std::string("blkid [/dev/sd;touch${IFS}p3]\n") +
                 smartctlCall("/dev/sd$(touch${IFS}p1)") +
                 smartctlCall("/dev/sd`touch${IFS}p2`") +
                 smartctlCall("/dev/sd'q'") + smartctlCall("/dev/sd\"|>p4&*")),

      E2eCase("LongLinesAndAnUnterminatedLastLine")
          .hwinfo(hwinfoLines({"/dev/sda"}))
          .blkid("")
          .smartctl("printf '  \"model_family\": \"%0100000d\",\\n' 7\n"
                    "printf '  \"serial_number\": \"S1\"'\n")
          .out(kStartLines + std::string("ModelFamily |") +
               std::string(99999, '0') + "7|\nSerial |S1|\n" +
               report("Path:          /dev/sda\nModelFamily:   " +
                      std::string(99999, '0') +
                      "7\nModelName:     \nCapacity:      0\n"
                      "Serial:        S1\nPowerOnHours:  0\nPowerCycle:   0\n"
                      "ErrorCount:    0\n\n"))
          .calls(kHwinfoCall + smartctlCall("/dev/sda")),

      // The reader hands a line only to the extractors whose key it holds:
      // a key behind another member, and two keys on one line, must each
      // still be found; a name followed by a colon without the blank is no
      // key.
      E2eCase("KeysAnywhereInALineAreAllFound")
          .hwinfo(hwinfoLines({"/dev/sda"}))
          .blkid("")
          .smartctl("cat <<'JSON'\n"
                    "{\"model_name\": \"A\", \"bytes\": 7,\n"
                    "  \"x\": {\"hours\": 3},\n"
                    "  \"note\": \"n\", \"serial_number\": \"S\",\n"
                    "  \"power_cycle_count\":5,\n"
                    "JSON\n")
          .out(kStartLines +
               std::string("ModelName |\"A\", \"bytes\": 7|\nCapacity |7|\n"
                           "PowerOnHours |3}|\nSerial |S|\n") +
               report("Path:          /dev/sda\nModelFamily:   \n"
                      "ModelName:     \"A\", \"bytes\": 7\nCapacity:      7\n"
                      "Serial:        S\nPowerOnHours:  3\nPowerCycle:   0\n"
                      "ErrorCount:    0\n\n"))
          .calls(kHwinfoCall + smartctlCall("/dev/sda")),

      // SCSI disks as smartctl 7.3 reports them, with the exit statuses it
      // gave: 4 on the two SCSI disks, whose model name is in
      // scsi_model_name, and 1 on the USB disk behind a bridge it does not
      // know, whose output holds nothing but smartctl's own error message.
      // Standard error says why for each; standard output only shows what
      // was read.
      E2eCase("ScsiAndUsbDisksAsSmartctlReportsThem")
          .hwinfo(hwinfoLines({"/dev/sdz", "/dev/sdk", "/dev/sdaa"}))
          .blkid("")
          .smartctl(replayWithStatus({{"/dev/sdz", "smartctl-sdz.json", 4},
                                      {"/dev/sdk", "smartctl-sdk.json", 4},
                                      {"/dev/sdaa", "smartctl-sdaa.json", 1}}))
          .out(kStartLines +
               std::string("Capacity |6442450944|\nSerial |LABLSI1|\n"
                           "Capacity |1073741824|\n") +
               report("Path:          /dev/sdz\n"
                      "ModelFamily:   \n"
                      "ModelName:     SEAGATE ST600MM0006\n"
                      "Capacity:      6442450944\n"
                      "Serial:        LABLSI1\n"
                      "PowerOnHours:  0\n"
                      "PowerCycle:   0\n"
                      "ErrorCount:    0\n"
                      "\n" +
                      std::string(kSdkBlock) + emptyBlock("/dev/sdaa")))
          .calls(kHwinfoCall + smartctlCall("/dev/sdz") +
                 smartctlCall("/dev/sdk") + smartctlCall("/dev/sdaa"))
          .stderrHas(
              "kelvaro: /dev/sdz: smartctl exit status 4 (some SMART or other "
              "ATA command to the disk failed, or there was a checksum error "
              "in a SMART data structure)\n"
              "kelvaro: /dev/sdk: smartctl exit status 4 (some SMART or other "
              "ATA command to the disk failed, or there was a checksum error "
              "in a SMART data structure)\n"
              "kelvaro: /dev/sdaa: smartctl exit status 1 (command line did "
              "not parse): \"/dev/sdaa: Unknown USB bridge [0x46f4:0x0001 "
              "(0x000)]\"\n"),

      // A SAS disk as smartctl 7.3 lays it out: the model in
      // scsi_model_name, the cycles in the start-stop counter, and hours
      // once more in a self-test entry. The start-stop count and the model
      // name fill the record without a tagged line of their own. A disk
      // that has the usual members too (smartctl 7.5) is reported by those,
      // even when they come after the SCSI ones. A failing disk gets a
      // warning; its values are reported all the same.
      E2eCase("SasDisksNamedAndCountedByTheirOwnMembers")
          .hwinfo(hwinfoLines({"/dev/sda", "/dev/sdb"}))
          .blkid("")
          .smartctl("if [ \"$3\" = /dev/sda ]; then\n" +
                    std::string(kSasSmartctl) +
                    "exit 8\nfi\n"
                    "cat <<'JSON'\n"
                    "{\n"
                    "  \"scsi_model_name\": \"SEAGATE ST600MP0036\",\n"
                    "  \"scsi_start_stop_cycle_counter\": {\n"
                    "    \"accumulated_start_stop_cycles\": 1090\n"
                    "  },\n"
                    "  \"model_name\": \"SEAGATE ST600MP0036 (7.5)\",\n"
                    "  \"power_cycle_count\": 7\n"
                    "}\n"
                    "JSON\n")
          .out(kStartLines +
               std::string("Serial |WFK0ABCD|\nCapacity |600127266816|\n"
                           "PowerOnHours |42344|\nPowerOnHours |42000|\n"
                           "ModelName |SEAGATE ST600MP0036 (7.5)|\n"
                           "PowerCycle |7|\n") +
               report("Path:          /dev/sda\n"
                      "ModelFamily:   \n"
                      "ModelName:     SEAGATE ST600MP0036\n"
                      "Capacity:      600127266816\n"
                      "Serial:        WFK0ABCD\n"
                      "PowerOnHours:  42344\n"
                      "PowerCycle:   1090\n"
                      "ErrorCount:    0\n"
                      "\n"
                      "Path:          /dev/sdb\n"
                      "ModelFamily:   \n"
                      "ModelName:     SEAGATE ST600MP0036 (7.5)\n"
                      "Capacity:      0\n"
                      "Serial:        \n"
                      "PowerOnHours:  0\n"
                      "PowerCycle:   7\n"
                      "ErrorCount:    0\n"
                      "\n"))
          .calls(kHwinfoCall + smartctlCall("/dev/sda") +
                 smartctlCall("/dev/sdb"))
          .stderrHas("kelvaro: /dev/sda: warning: the disk is failing: "
                     "smartctl exit status 8 (SMART status check returned "
                     "\"DISK FAILING\")\n"),

      // A tool the run never needs decides nothing.
      E2eCase("MissingSmartctlIsNotNeededWithoutDisks")
          .hwinfo(hwinfoLines({"/dev/sda"}))
          .blkid(sdaBlkid)
          .ignoreFile(sdaEntry)
          .out(kStartLines + report(""))
          .calls(kHwinfoCall + sdaBlkidCall),

      // As anyone but root, the disks cannot be opened: the run goes on, and
      // standard error says why its blocks may be empty.
      E2eCase("RunNotAsRootSaysSo")
          .hwinfo(hwinfoLines({"/dev/sda"}))
          .smartctl("")
          .ignoreFile("")
          .asUnprivilegedUser()
          .out(kStartLines + report(emptyBlock("/dev/sda")))
          .calls(kHwinfoCall + smartctlCall("/dev/sda"))
          .stderrHas("kelvaro: not running as root: smartctl and blkid may "
                     "be unable to open the disks, and their values then "
                     "stay empty\n"),

      // An ignore file that exists but cannot be read whole stops the run.
      E2eCase("IgnoreFileTheUserCannotReadStops")
          .hwinfo(hwinfoLines({"/dev/sda"}))
          .blkid(sdaBlkid)
          .smartctl("")
          .ignoreFile(sdaEntry)
          .prefix("chmod 000 ignoreDrives.conf && ")
          .asUnprivilegedUser()
          .out(kStartLines + ignoreError("Permission denied"))
          .status(1)
          .calls(kHwinfoCall),

      // getline cannot grow its buffer for the long first line, so the
      // entry after it is never seen.
      E2eCase("IgnoreFileReadErrorUnderMemoryLimitStops")
          .hwinfo(hwinfoLines({"/dev/sda"}))
          .blkid(sdaBlkid)
          .smartctl("")
          .prefix(bytes(kLineBeyondTheLimit, 'x') + " > ignoreDrives.conf && " +
                  "echo " + shellQuote(":" + sdaEntry) +
                  " >> ignoreDrives.conf && ")
          .memoryLimit(kMemoryLimit)
          .out(kStartLines + ignoreError("Cannot allocate memory"))
          .status(1)
          .calls(kHwinfoCall),

      // A tool's output that cannot be read to its end stops the run: a disk
      // or a value lost on the way would read as a fact.
      E2eCase("ListingReadErrorUnderMemoryLimitStops")
          .hwinfo("printf '  /dev/sda  x\\n  /dev/sd'; " +
                  bytes(kLineBeyondTheLimit, 'x') + "; echo\n")
          .smartctl("")
          .memoryLimit(kMemoryLimit)
          .out(kStartLines + readError("hwinfo", "Cannot allocate memory"))
          .status(1)
          .calls(kHwinfoCall),

      E2eCase("SmartctlReadErrorUnderMemoryLimitStops")
          .hwinfo(hwinfoLines({"/dev/sda", "/dev/sdb"}))
          .smartctl("printf '  \"hours\": 5\\n  \"serial_number\": \"'; " +
                    bytes(kLineBeyondTheLimit, 'x') + "; echo '\",'\n")
          .memoryLimit(kMemoryLimit)
          .out(std::string(kStartLines) + "PowerOnHours |5|\n" +
               readError("smartctl", "Cannot allocate memory"))
          .status(1)
          .calls(kHwinfoCall + smartctlCall("/dev/sda")),

      // Only a node that stands whole at the third character is a disk: an
      // option-like word before it, or a node at the line's start, must not
      // reach the tools.
      E2eCase("OnlyNodesAtTheThirdCharacterAreDisks")
          .hwinfo("printf '%s\\n' '  -rf /dev/sda  x' '/dev/sdc' "
                  "'   /dev/sdd  x' '  x/dev/sde' '  /dev/sdb  QEMU'\n")
          .blkid("")
          .smartctl("")
          .ignoreFile("ev/sdc:\n-rf:\n")
          .out(kStartLines + report(emptyBlock("/dev/sdb")))
          .calls(kHwinfoCall + smartctlCall("/dev/sdb")),

      // No tool reads the caller's standard input: each gets /dev/null.
      E2eCase("ToolsCannotReadTheCallersInput")
          .hwinfo("read -r line && printf '  /dev/sd%s  x\\n' \"$line\"\n"
                  "printf '  /dev/sda  x\\n'\n")
          .smartctl("read -r line && "
                    "printf '  \"serial_number\": \"%s\",\\n' \"$line\"\n"
                    "printf '  \"hours\": 1\\n'\n")
          .prefix("printf 'b\\nsecret\\n' | ")
          .out(std::string(kStartLines) + "PowerOnHours |1|\n" +
               report("Path:          /dev/sda\nModelFamily:   \n"
                      "ModelName:     \nCapacity:      0\nSerial:        \n"
                      "PowerOnHours:  1\nPowerCycle:   0\nErrorCount:    0\n"
                      "\n"))
          .calls(kHwinfoCall + smartctlCall("/dev/sda")),

      // Standard output that cannot be written ends the run at once, with a
      // word on standard error: no further tool starts, and the status is 1.
      E2eCase("StandardOutputOnAFullDeviceStops")
          .hwinfo(hwinfoLines({"/dev/sda"}))
          .smartctl("")
          .prefix("exec >/dev/full && ")
          .status(1)
          .stderrHas("kelvaro: write error: No space left on device\n"),

      // The limit falls inside the first disk's tagged lines.
      E2eCase("StandardOutputOverAFileSizeLimitStops")
          .hwinfo(hwinfoLines({"/dev/sda", "/dev/sdb"}))
          .smartctl("i=0; while [ $i -lt 30 ]; do "
                    "echo '  \"hours\": 5'; i=$((i + 1)); done\n")
          .prefix("trap '' XFSZ && exec >report.txt && ")
          .wrapper("prlimit --fsize=300")
          .leavesFile("report.txt")
          .status(1)
          .calls(kHwinfoCall + smartctlCall("/dev/sda"))
          .stderrHas("kelvaro: write error: File too large\n"),

      // With SIGPIPE ignored, a reader that has gone ends the run quietly.
      E2eCase("StandardOutputWithoutAReaderStopsQuietly")
          .hwinfo(hwinfoLines({"/dev/sda"}))
          .smartctl("")
          .prefix("trap '' PIPE && ")
          .wrapper(kOnPipeWithoutReader)
          .status(1)
          .stderrEmpty(),

      // Without a descriptor to open it with, the ignore file cannot be told
      // from one that is not there: the run stops.
      E2eCase("IgnoreFileWithoutAFreeDescriptorStops")
          .hwinfo("printf '  /dev/sda  x\\n'\n"
                  "prlimit --pid \"$KELVARO_PID\" --nofile=3:3\n")
          .blkid("")
          .smartctl("")
          .prefix("export ASAN_OPTIONS=detect_leaks=0 && ")
          .out(kStartLines + ignoreError("Too many open files"))
          .status(1)
          .calls(kHwinfoCall),
  };
}

// Each tool in a run that needs all three: hwinfo lists two disks, the
// ignore file names the first, blkid confirms it, smartctl reads the second.
struct ToolInRun {
  const char* name;
  const char* callsBefore;  // what the tools before it log
};
constexpr ToolInRun kToolsInRun[] = {
    {"hwinfo", ""},
    {"blkid", "hwinfo [--short] [--disk]\n"},
    {"smartctl", "hwinfo [--short] [--disk]\nblkid [/dev/sda]\n"},
};

// A run in which every tool works, but `tool` is what `body` and `prefix`
// make of it (no stand-in when `body` is empty and `present` is false).
E2eCase runWithTool(const std::string& name, const ToolInRun& tool,
                    const std::string& body, const std::string& prefix) {
  const std::string uuid = kSdaUuid;
  const std::string bodies[] = {
      hwinfoLines({"/dev/sda", "/dev/sdb"}),
      "echo '/dev/sda: PTUUID=\"" + uuid + "\" PTTYPE=\"gpt\"'\n", ""};
  E2eCase c(name);
  c.ignoreFile("/dev/sda:" + uuid + "\n")
      .prefix(prefix)
      .status(1)
      .calls(tool.callsBefore);
  const std::string_view t = tool.name;
  const auto pick = [&](int i) {
    return t == kToolsInRun[i].name ? body : bodies[i];
  };
  const bool present = !body.empty();
  if (t != "hwinfo" || present) c.hwinfo(pick(0));
  if (t != "blkid" || present) c.blkid(pick(1));
  if (t != "smartctl" || present) c.smartctl(pick(2));
  return c;
}

// Every way a tool can fail to be run stops the run when the tool is
// first needed, with one error line that names the tool and why: a
// missing or misplaced tool as a working directory to be made again, any
// other reason as the system gives it. An empty listing or empty records
// would otherwise read as facts.
std::vector<E2eCase> toolsThatCannotRun() {
  const std::string start = kStartLines;
  // The file the tool's name holds, written by the prefix: stand-ins log
  // their calls, these never run.
  const struct {
    const char* way;
    const char* body;    // the stand-in's body, "" for none
    std::string prefix;  // %s: the tool's name
    std::string error;   // %s: the tool's name
  } ways[] = {
      {"Missing", "", "",
       toolMissingMessage("%s", "No such file or directory")},
      {"LinkedToNothing", "", "ln -s /nonexistent/%s %s && ",
       toolMissingMessage("%s", "No such file or directory")},
      {"ADirectory", "", "mkdir %s && ",
       toolMissingMessage("%s", "not a regular file")},
      {"NotExecutable", "exit 0\n", "chmod -x %s && ",
       "cannot run ./%s: Permission denied"},
      {"WithABadInterpreter", "",
       "printf '#!/nonexistent\\n' > %s && "
       "chmod +x %s && ",
       "cannot run ./%s: No such file or directory (its interpreter is "
       "missing)"},
      {"WithNoExecFormat", "",
       "printf 'no interpreter line\\n' > %s && "
       "chmod +x %s && ",
       "cannot run ./%s: Exec format error"},
  };
  const auto fill = [](std::string text, const char* tool) {
    for (std::size_t at; (at = text.find("%s")) != std::string::npos;)
      text.replace(at, 2, tool);
    return text;
  };
  std::vector<E2eCase> cases;
  for (const ToolInRun& tool : kToolsInRun) {
    std::string name = tool.name;
    name[0] = static_cast<char>(name[0] - 'a' + 'A');
    for (const auto& way : ways) {
      cases.push_back(
          runWithTool(name + way.way + "Stops", tool, way.body,
                      fill(way.prefix, tool.name))
              .out(start + "[ERROR] " + fill(way.error, tool.name) + "\n"));
    }
    // Without a free descriptor for its pipes, a tool cannot be started.
    // The limit is set before the program starts (for hwinfo), or by the
    // stand-in hwinfo on the running program. A leak checker built into the
    // program would need descriptors of its own at exit, so it is told to
    // stay quiet here.
    const bool first = std::string_view(tool.name) == "hwinfo";
    E2eCase c = runWithTool(name + "WithoutADescriptorStops", tool, "exit 0\n",
                            "export ASAN_OPTIONS=detect_leaks=0 && " +
                                std::string(first ? "ulimit -n 4 && " : ""));
    const std::string limit = "prlimit --pid \"$KELVARO_PID\" --nofile=4:4\n";
    if (std::string_view(tool.name) == "blkid")
      c.hwinfo(hwinfoLines({"/dev/sda", "/dev/sdb"}) + limit);
    if (std::string_view(tool.name) == "smartctl")
      c.blkid("echo '/dev/sda: PTUUID=\"" + std::string(kSdaUuid) + "\"'\n" +
              limit);
    cases.push_back(c.out(start + "[ERROR] cannot run ./" + tool.name +
                          ": Too many open files\n"));
  }
  // A script its user may execute but not read starts, and its shell ends
  // with 2: a listing from it is no listing.
  cases.push_back(
      runWithTool("HwinfoThatItsUserCannotReadStops", kToolsInRun[0],
                  "exit 0\n", "chmod 711 hwinfo && ")
          .asUnprivilegedUser()
          .calls("")
          .out(start + "[ERROR] ./hwinfo ended with exit status 2\n")
          .stderrHas("Permission denied"));
  // Without a process to be had (the user's limit reached), nothing runs.
  cases.push_back(
      runWithTool("HwinfoWithoutAProcessStops", kToolsInRun[0], "exit 0\n", "")
          .wrapper("prlimit --nproc=1")
          .asUnprivilegedUser()
          .out(start + "[ERROR] cannot run ./hwinfo: Resource "
                       "temporarily unavailable\n"));
  return cases;
}

class ToolThatCannotRun : public E2eRun {};

TEST_P(ToolThatCannotRun, StopsTheRunWhenFirstNeeded) { runCase(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Tools, ToolThatCannotRun,
                         testing::ValuesIn(toolsThatCannotRun()),
                         testing::PrintToStringParamName());

// How each tool's end decides the run. hwinfo's listing counts only from an
// hwinfo that ended with 0; blkid's id only from a blkid that ended by
// itself (status 2, nothing found, is one of its answers); smartctl's status
// and signal only give notes. A tool past the time limit is ended within a
// grace: hwinfo and blkid then stop the run, smartctl costs its own disk.
std::vector<E2eCase> toolEnds() {
  const std::string start = kStartLines;
  const std::string sdaEntry = "/dev/sda:" + std::string(kSdaUuid) + "\n";
  const std::string sdaBlkid =
      "echo '/dev/sda: PTUUID=\"" + std::string(kSdaUuid) + "\"'\n";
  const std::string twoDisks = hwinfoLines({"/dev/sda", "/dev/sdb"});
  // Shell text that logs the stand-in's $0, or, when $0 names a descriptor
  // of the program's, that this descriptor is the stand-in `tool` itself.
  const auto argv0 = [](const std::string& tool) {
    return "case $0 in /proc/$KELVARO_PID/fd/*) [ \"$0\" -ef ./" + tool +
           " ] && echo \"argv0 the program's descriptor of ./" + tool +
           "\" ;; *) echo \"argv0 $0\" ;; esac >> calls.log\n";
  };
  const auto scriptName = [](const std::string& tool) {
    return geteuid() == 0 ? "argv0 the program's descriptor of ./" + tool + "\n"
                          : "argv0 ./" + tool + "\n";
  };
  const std::string sdbValues =
      "[ \"$3\" = /dev/sdb ] && { printf '  \"serial_number\": \"S2\",\\n'; "
      "exit 0; }\n";
  BlockValues serialOnly;
  serialOnly.serial = "S2";
  BlockValues modelOnly;
  modelOnly.model = "M";
  const std::string sdbReport =
      report(emptyBlock("/dev/sda") + block("/dev/sdb", serialOnly));
  const std::string bothCalls = std::string(kHwinfoCall) +
                                smartctlCall("/dev/sda") +
                                smartctlCall("/dev/sdb");
  const std::string sdaOverTheLimit =
      "kelvaro: /dev/sda: smartctl ran past the time limit of 2 s and was "
      "ended; the disk's values are left out\n";
  // smartctl hangs on sda after printing a value, and reads sdb.
  const auto hungSmartctl = [&](const char* name, const std::string& before,
                                const std::string& hang) {
    return E2eCase(name)
        .hwinfo(twoDisks)
        .ignoreFile("")
        .smartctl(sdbValues + before +
                  "printf '  \"serial_number\": \"S1\",\\n'\n" + hang)
        .arguments("--timeout=2")
        .timeLimit(8)
        .out(start + "Serial |S2|\n" + sdbReport)
        .calls(bothCalls)
        .stderrIs(kNoEntryNote + sdaOverTheLimit);
  };
  // smartctl ends for sda as `sda` says, and reads sdb; standard error has
  // the one note on sda's status that `note` ends.
  const auto smartctlStatus = [&](const char* name, const std::string& sda,
                                  const std::string& note) {
    return E2eCase(name)
        .hwinfo(twoDisks)
        .ignoreFile("")
        .smartctl("[ \"$3\" = /dev/sda ] && {\n" + sda + "}\n" + sdbValues)
        .out(start + "Serial |S2|\n" + sdbReport)
        .calls(bothCalls)
        .stderrIs(kNoEntryNote +
                  ("kelvaro: /dev/sda: smartctl " + note + "\n"));
  };
  return {
      E2eCase("HwinfoExitingWithOneStops")
          .hwinfo(twoDisks + "exit 1\n")
          .smartctl("")
          .out(start + "[ERROR] ./hwinfo ended with exit status 1\n")
          .status(1)
          .calls(kHwinfoCall),
      E2eCase("HwinfoEndedBySegfaultStops")
          .hwinfo(twoDisks + "kill -SEGV $$\n")
          .smartctl("")
          .out(start + "[ERROR] ./hwinfo was ended by signal 11\n")
          .status(1)
          .calls(kHwinfoCall),
      E2eCase("HwinfoKilledHalfwayStops")
          .hwinfo("printf '  /dev/sda  d\\n  /dev/sdb'; kill -KILL $$\n")
          .smartctl("")
          .out(start + "[ERROR] ./hwinfo was ended by signal 9\n")
          .status(1)
          .calls(kHwinfoCall),
      E2eCase("BlkidKilledStops")
          .hwinfo(twoDisks)
          .blkid("printf 'PTUUID=\"%s' " + std::string(kSdaUuid) +
                 "; kill -KILL $$\n")
          .smartctl("")
          .ignoreFile(sdaEntry)
          .out(start + "[ERROR] ./blkid for /dev/sda was ended by signal 9\n")
          .status(1)
          .calls(kHwinfoCall + std::string("blkid [/dev/sda]\n")),
      E2eCase("BlkidStatusTwoIsAnAnswer")
          .hwinfo(twoDisks)
          .blkid("exit 2\n")
          .smartctl("")
          .ignoreFile("/dev/sda:\n")
          .out(start + report(emptyBlock("/dev/sdb")))
          .calls(kHwinfoCall + std::string("blkid [/dev/sda]\n") +
                 smartctlCall("/dev/sdb")),
      // The shell's 128 + 9 once read as smartctl's bits: "command line did
      // not parse" and "the disk is failing". Output cut short by a signal
      // is dropped as that of a smartctl past the limit is.
      E2eCase("SmartctlKilledMidOutputCostsOnlyItsDisk")
          .hwinfo(twoDisks)
          .ignoreFile("")
          .smartctl("printf '  \"model_name\": \"M\",\\n'; "
                    "if [ \"$3\" = /dev/sda ]; then "
                    "printf '  \"serial_num'; kill -KILL $$; fi\n")
          .out(start + "ModelName |M|\n" +
               report(emptyBlock("/dev/sda") + block("/dev/sdb", modelOnly)))
          .calls(bothCalls)
          .stderrIs(kNoEntryNote +
                    std::string("kelvaro: /dev/sda: smartctl was ended by "
                                "signal 9; the disk's values are left out\n")),
      // A status with bit 0 set, or one the system gives for a program it
      // could not execute, decodes no other bit: sda is not failing.
      smartctlStatus("SmartctlWrapperFindsNoTool",
                     "exec ./smartctl.real \"$@\" 2>/dev/null\n",
                     "exit status 127 (not smartctl's own status: the tool "
                     "could not be executed)"),
      smartctlStatus("SmartctlWrapperCannotExecItsTool",
                     "exec ./smartctl.real \"$@\" 2>/dev/null\n",
                     "exit status 126 (not smartctl's own status: the tool "
                     "could not be executed)")
          .prefix("echo x > smartctl.real && ")
          .leavesFile("smartctl.real"),
      smartctlStatus("SmartctlBitZeroBesideTheFailingBit", "exit 9\n",
                     "exit status 9 (command line did not parse)"),
      smartctlStatus("SmartctlCommandLineDidNotParse", "exit 1\n",
                     "exit status 1 (command line did not parse)"),
      E2eCase("SmartctlWithABadInterpreterStops")
          .hwinfo(twoDisks)
          .prefix("printf '#!/bin/sh-gone\\n' > smartctl && chmod +x smartctl "
                  "&& ")
          .out(start + "[ERROR] cannot run ./smartctl: No such file or "
                       "directory (its interpreter is missing)\n")
          .status(1)
          .calls(kHwinfoCall),
      // The health verdict leaves the report as it was: a disk at warn or
      // fail gets one note with its reasons, a healthy one none, and the
      // exit status stays 0.
      E2eCase("VerdictsAtWarnAndFailGetOneNoteEach")
          .hwinfo(hwinfoLines({"/dev/sda", "/dev/sdb", "/dev/sdc"}))
          .smartctl(R"sh(case "$3" in
/dev/sda) cat <<'JSON' ;;
{
  "model_name": "M",
  "ata_smart_attributes": {
    "table": [
      {"id": 5, "name": "Reallocated_Sector_Ct", "when_failed": "",
       "flags": {"prefailure": true}, "raw": {"value": 8}},
      {"id": 197, "name": "Current_Pending_Sector", "when_failed": "",
       "flags": {"prefailure": false}, "raw": {"value": 2}}
    ]
  }
}
JSON
/dev/sdb) cat <<'JSON' ;;
{
  "nvme_smart_health_information_log": {
    "critical_warning": 4,
    "media_errors": 1
  }
}
JSON
*) printf '{"nvme_smart_health_information_log": {"media_errors": 0}}\n' ;;
esac
)sh")
          .ignoreFile("")
          .out(start + "ModelName |M|\n" +
               report(block("/dev/sda",
                            [] {
                              BlockValues values;
                              values.model = "M";
                              return values;
                            }()) +
                      emptyBlock("/dev/sdb") + emptyBlock("/dev/sdc")))
          .calls(kHwinfoCall + smartctlCall("/dev/sda") +
                 smartctlCall("/dev/sdb") + smartctlCall("/dev/sdc"))
          .stderrIs(kNoEntryNote +
                    std::string("kelvaro: /dev/sda: warn: attribute 5 "
                                "(Reallocated_Sector_Ct) raw 8; attribute "
                                "197 (Current_Pending_Sector) raw 2\n"
                                "kelvaro: /dev/sdb: fail: NVMe critical "
                                "warning bit 2: reliability degraded; NVMe "
                                "media errors 1\n")),
      // A caller that ignores SIGCHLD would have the kernel reap smartctl,
      // and its status, the failing disk's warning with it, would be lost.
      E2eCase("CallerIgnoringSigchldKeepsTheWarning")
          .hwinfo(hwinfoLines({"/dev/sda"}))
          .smartctl("exit 8\n")
          .ignoreFile("")
          // (dash does not pass an ignored SIGCHLD on; bash does.)
          .wrapper("bash -c 'trap \"\" CHLD; exec \"$0\" \"$@\"'")
          .out(start + report(emptyBlock("/dev/sda")))
          .calls(kHwinfoCall + smartctlCall("/dev/sda"))
          .stderrIs(
              kNoEntryNote +
              std::string("kelvaro: /dev/sda: warning: the disk is failing: "
                          "smartctl exit status 8 (SMART status check returned "
                          "\"DISK FAILING\")\n"
                          "kelvaro: /dev/sda: fail: smartctl exit status 8 "
                          "(SMART status check returned \"DISK FAILING\")\n")),
      // Each tool's argv[0] is its relative name, as a shell would give it.
      // Run as root, a script is read by its interpreter from the program's
      // own descriptor of the file it checked, which the script's $0 names.
      E2eCase("ToolsGetTheirRelativeNameFirst")
          .hwinfo(argv0("hwinfo") + twoDisks)
          .blkid(argv0("blkid"))
          .smartctl(argv0("smartctl"))
          .ignoreFile("/dev/sda:\n")
          .out(start + report(emptyBlock("/dev/sdb")))
          .calls(kHwinfoCall + scriptName("hwinfo") + "blkid [/dev/sda]\n" +
                 scriptName("blkid") + smartctlCall("/dev/sdb") +
                 scriptName("smartctl")),

      E2eCase("HungHwinfoStopsAtTheLimit")
          .hwinfo(twoDisks + "sleep 600\n")
          .smartctl("")
          .arguments("--timeout=2")
          .timeLimit(8)
          .out(start + "[ERROR] ./hwinfo ran past the time limit of 2 s\n")
          .status(1)
          .calls(kHwinfoCall),
      E2eCase("HungBlkidStopsAtTheLimit")
          .hwinfo(twoDisks)
          .blkid(sdaBlkid + "sleep 600\n")
          .smartctl("")
          .ignoreFile(sdaEntry)
          .arguments("--timeout 2")
          .timeLimit(8)
          .out(start +
               "[ERROR] ./blkid for /dev/sda ran past the time limit of 2 s\n")
          .status(1)
          .calls(kHwinfoCall + std::string("blkid [/dev/sda]\n")),
      // The values smartctl printed before it hung are not printed, and do
      // not reach the block; the next disk is read as usual. SIGKILL ends
      // one that ignores SIGTERM; one that closed its output is still
      // bounded.
      hungSmartctl("HungSmartctlCostsOnlyItsDisk", "", "sleep 600\n"),
      hungSmartctl("HungSmartctlIgnoringSigtermIsKilled", "trap '' TERM\n",
                   "sleep 600\n"),
      hungSmartctl("SmartctlThatClosesItsOutputAndHangs", "",
                   "exec >&-; sleep 600\n"),
      // With no limit, a slow tool is waited for.
      E2eCase("NoLimitWaitsForASlowTool")
          .hwinfo("sleep 3\n" + twoDisks)
          .smartctl("")
          .arguments("--timeout=0")
          .timeLimit(20)
          .out(start + report(emptyBlock("/dev/sda") + emptyBlock("/dev/sdb")))
          .calls(kHwinfoCall + smartctlCall("/dev/sda") +
                 smartctlCall("/dev/sdb")),
  };
}

class ToolEnd : public E2eRun {};

TEST_P(ToolEnd, DecidesAsTheToolEnded) { runCase(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Tools, ToolEnd, testing::ValuesIn(toolEnds()),
                         testing::PrintToStringParamName());

class E2eScenario : public E2eRun {};

TEST_P(E2eScenario, PrintsExactlyWhatTheToolsShow) { runCase(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Runs, E2eScenario, testing::ValuesIn(scenarios()),
                         testing::PrintToStringParamName());

// A run that does not end within its time limit is killed, with every tool
// it started, and fails its case.
TEST_F(E2e, TimeLimitEndsAHangingRun) {
  const E2eCase hanging = E2eCase("HangingHwinfo")
                              .hwinfo("sleep 600\n")
                              .out(kStartLines + report(""))
                              .calls(kHwinfoCall)
                              .timeLimit(1);
  using Reporter = testing::ScopedFakeTestPartResultReporter;
  testing::TestPartResultArray failures;
  {
    Reporter reporter(Reporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    runCase(hanging);
  }
  bool timedOut = false;
  for (int i = 0; i < failures.size(); ++i) {
    const std::string message = failures.GetTestPartResult(i).message();
    timedOut = timedOut || message.find("time limit") != std::string::npos;
    EXPECT_EQ(std::string::npos, message.find("tool process")) << message;
  }
  EXPECT_TRUE(timedOut) << "the case did not fail at its time limit";
  expectNoProcessLeft();
}

// Real smartctl outputs kept by other projects: the report must show what a
// JSON parser finds in each. Skipped when the collection is not there.
TEST_F(E2e, ReportMatchesJsonOfRealOutputs) {
  const std::vector<std::string> files = replayCorpus();
  if (files.empty())
    GTEST_SKIP() << "no collection of real outputs at " << KELVARO_CORPUS;
  const std::string parser = fixture("../json_fields.py");
  // The block's lines, after the Path line, in json_fields.py's order of
  // the values.
  const std::size_t lineOf[] = {0, 1, 3, 2, 6, 4, 5};
  for (const std::string& file : files) {
    auto v = readAll("python3 " + shellQuote(parser) + " " + shellQuote(file));
    ASSERT_EQ(7u, v.size()) << file;
    const Result result =
        runKelvaro("export KELVARO_SAMPLE=" + shellQuote(file) + " && ");
    ASSERT_EQ(0, result.status) << file;
    const std::size_t block = result.out.find("Path:          /dev/sda\n");
    ASSERT_NE(std::string::npos, block) << file;
    std::vector<std::string> shown;
    std::istringstream lines(result.out.substr(block));
    std::string line;
    std::getline(lines, line);  // the Path line
    while (shown.size() < 7 && std::getline(lines, line))
      shown.push_back(line + "\n");
    ASSERT_EQ(7u, shown.size()) << file;
    // A value found only outside its place may be any of those listed: it
    // stands as the one shown when that is among them.
    for (std::size_t i = 0; i < v.size(); ++i) {
      const std::vector<std::string> anyOf = anyOfTheseValues(v[i]);
      if (anyOf.empty()) continue;
      // The value follows the label's colon and the blanks that align it.
      const std::string& labelled = shown[lineOf[i]];
      const std::string value = labelled.substr(
          labelled.find_first_not_of(' ', labelled.find(':') + 1));
      if (std::count(anyOf.begin(), anyOf.end(),
                     value.substr(0, value.size() - 1)) != 0)
        v[i] = value;
    }
    // A number not found shows as 0; forEdition turns a capacity of 0 into
    // the spin-up edition's empty text.
    for (const std::size_t number : {3, 4, 5, 6})
      if (v[number] == "\n") v[number] = "0\n";
    EXPECT_EQ(forEdition("\nPath:          /dev/sda\nModelFamily:   " + v[0] +
                         "ModelName:     " + v[1] + "Capacity:      " + v[3] +
                         "Serial:        " + v[2] + "PowerOnHours:  " + v[5] +
                         "PowerCycle:   " + v[6] + "ErrorCount:    " + v[4] +
                         "\n" + kClosingRule),
              "\n" + result.out.substr(block))
        << file;
  }
}

}  // namespace

namespace {

// Under a limit on its data (or its whole address space) the program either
// completes, printing the whole report it prints without a limit, or stops
// with one error line that says memory ran out, and status 1: never an
// abort, as once when libstdc++ could not make room for an exception, and
// never a report with values quietly lost. Below some limit the dynamic
// loader itself cannot start it (status 127 or a segfault, before any
// output); above the first limit at which the program printed anything,
// that must not happen again.
class MemoryLimit : public E2e {
 protected:
  // Runs the program at each limit from `fromKiB` to `toKiB` and notes in
  // `seen` how each run ended.
  void sweep(const std::string& resource, long fromKiB, long toKiB,
             long stepKiB) {
    const std::string sdeBlock =
        "ModelFamily:   Western Digital Red\n"
        "ModelName:     WDC WD40EFRX-68N32N0\n"
        "Capacity:      4398046511104\n"
        "Serial:        WD-WCC7K1234567\n"
        "PowerOnHours:  1\n"
        "PowerCycle:   0\n"
        "ErrorCount:    0\n"
        "\n";
    const std::string whole =
        forEdition(kStartLines + std::string(kSdeTagged) + kSdeTagged +
                   report("Path:          /dev/sda\n" + sdeBlock +
                          "Path:          /dev/sdb\n" + sdeBlock));
    // Every stop memory can cause: at a start, at a read, or anywhere else.
    std::set<std::string> stops = {
        "[ERROR] out of memory\n",
        "[ERROR] cannot read ignoreDrives.conf: Cannot allocate memory\n"};
    for (const char* tool : {"hwinfo", "smartctl"}) {
      stops.insert(std::string("[ERROR] cannot run ./") + tool +
                   ": Cannot allocate memory\n");
      stops.insert(readError(tool, "Cannot allocate memory"));
    }
    bool started = false;
    for (long limit = fromKiB; limit <= toKiB; limit += stepKiB) {
      const std::string name = resource + "=" + std::to_string(limit) + "K";
      const Result result =
          runShell("exec prlimit --" + resource + "=" +
                   std::to_string(limit * 1024) + " " + program());
      if (!started && result.out.empty() &&
          (result.status == 127 || result.status == 128 + SIGSEGV)) {
        seen.insert("the loader failed");
        continue;
      }
      started = true;
      if (result.status == 0) {
        EXPECT_EQ(whole, result.out) << name;
        seen.insert("complete");
        continue;
      }
      ASSERT_EQ(1, result.status) << name << "\n" << result.out;
      const std::size_t lastLine = result.out.rfind(
          '\n', result.out.size() < 2 ? 0 : result.out.size() - 2);
      const std::string last =
          result.out.substr(lastLine == std::string::npos ? 0 : lastLine + 1);
      EXPECT_EQ(1u, stops.count(last)) << name << ": " << last;
      EXPECT_EQ(result.out.find("[ERROR] "), result.out.size() - last.size())
          << name << ": one error line, the last";
      // What was printed before the stop is the start of the whole report.
      EXPECT_EQ(0u, whole.find(result.out.substr(0, lastLine + 1)))
          << name << ":\n"
          << result.out;
      seen.insert(last == "[ERROR] out of memory\n"
                      ? "out of memory"
                      : "a stop at a start or a read");
    }
  }

  // Every way a sweep from the loader's failure to a whole run ends.
  const std::set<std::string> everyEnd = {"the loader failed", "out of memory",
                                          "a stop at a start or a read",
                                          "complete"};
  std::set<std::string> seen;

  void SetUp() override {
    E2e::SetUp();
    writeTool("hwinfo", hwinfoLines({"/dev/sda", "/dev/sdb"}));
    writeTool("smartctl", catFixture("smartctl-sde.json"));
    writeFile("ignoreDrives.conf", "");
  }
};

TEST_F(MemoryLimit, DataLimitNeverAborts) {
  if (!memoryLimitsApply())
    GTEST_SKIP() << "a memory checker needs more memory than the limits";
  sweep("data", 40, 800, 8);
  sweep("data", 1024, 4096, 512);
  // The sweep covers the loader's failure, the stops and a whole run.
  EXPECT_EQ(everyEnd, seen);
}

TEST_F(MemoryLimit, AddressSpaceLimitNeverAborts) {
  if (!memoryLimitsApply())
    GTEST_SKIP() << "a memory checker needs more address space than the limits";
  sweep("as", 1024, 12288, 64);
  EXPECT_EQ(everyEnd, seen);
}

}  // namespace
