// End-to-end scenarios of the program as the real tools drive it.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "command.h"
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

std::vector<E2eCase> scenarios() {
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
          .calls(kHwinfoCall),

      E2eCase("RealListingReportsEverySdDiskInOrder")
          .hwinfo(catFixture("hwinfo-short-disk.txt"))
          .smartctl("")
          .out(kStartLines + report(recordedBlocks))
          .calls(recordedCalls),

      E2eCase("TypicalRunLeavesOutTheIgnoredDisk")
          .hwinfo(hwinfoLines({"/dev/sda", "/dev/sdb"}) + "exit 3\n")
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
      // the second disk (SCSI, capacity only) shows nothing of the first.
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
                      "\n"
                      "Path:          /dev/sdk\n"
                      "ModelFamily:   \n"
                      "ModelName:     \n"
                      "Capacity:      1073741824\n"
                      "Serial:        \n"
                      "PowerOnHours:  0\n"
                      "PowerCycle:   0\n"
                      "ErrorCount:    0\n"
                      "\n"))
          .calls(kHwinfoCall + smartctlCall("/dev/sda") +
                 smartctlCall("/dev/sdk")),

      E2eCase("WrongUuidStopsBeforeAnySmartRead")
          .hwinfo(hwinfoLines({"/dev/sdb", "/dev/sda"}))
          .blkid(sdaBlkid)
          .smartctl("")
          .ignoreFile("/dev/sda:2d0807b6-bc93-4386-b381-6fc7d9cb75bb\n")
          .out(uuidError("/dev/sda"))
          .status(1)
          .calls(kHwinfoCall + sdaBlkidCall),

      E2eCase("UuidComparedCaseSensitively")
          .hwinfo(hwinfoLines({"/dev/sda"}))
          .blkid(sdaBlkid)
          .smartctl("")
          .ignoreFile("/dev/sda:2D0807B6-BC93-4386-B381-6FC7D9CB75BA\n")
          .out(uuidError("/dev/sda"))
          .status(1)
          .calls(kHwinfoCall + sdaBlkidCall),

      E2eCase("CrlfIgnoreFileStops")
          .hwinfo(hwinfoLines({"/dev/sda"}))
          .blkid(sdaBlkid)
          .smartctl("")
          .ignoreFile("/dev/sda:" + std::string(kSdaUuid) + "\r\n")
          .out(uuidError("/dev/sda"))
          .status(1)
          .calls(kHwinfoCall + sdaBlkidCall),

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
          .calls(kHwinfoCall + sdaBlkidCall + sdaBlkidCall +
                 smartctlCall("/dev/sdb") + smartctlCall("/dev/sdb")),

      E2eCase("EntriesThatNameNoDiskChangeNothing")
          .hwinfo(hwinfoLines({"/dev/sda"}))
          .blkid(sdaBlkid)
          .smartctl("")
          .ignoreFile("# " + sdaEntry + "/dev/sda : " + kSdaUuid +
                      "\n/dev/sda\n/dev/sdz:" + kSdaUuid + "\nnotes: none\n\n")
          .out(kStartLines + report(emptyBlock("/dev/sda")))
          .calls(kHwinfoCall + smartctlCall("/dev/sda")),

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

      // A missing tool is the shell's complaint on standard error and no
      // output: the run goes on as if the tool had printed nothing.
      E2eCase("MissingHwinfoFindsNoDisk")
          .out(kStartLines + report(""))
          .stderrHas("hwinfo"),

      E2eCase("MissingSmartctlLeavesEmptyRecords")
          .hwinfo(hwinfoLines({"/dev/sda"}))
          .blkid("")
          .out(kStartLines + report(emptyBlock("/dev/sda")))
          .calls(kHwinfoCall)
          .stderrHas("not found"),

      E2eCase("MissingBlkidFindsNoPartitionTable")
          .hwinfo(hwinfoLines({"/dev/sda", "/dev/sdb"}))
          .smartctl("")
          .ignoreFile("/dev/sda:\n/dev/sdb:" + std::string(kSdaUuid) + "\n")
          .out(uuidError("/dev/sdb"))
          .status(1)
          .calls(kHwinfoCall)
          .stderrHas("not found"),

      // Without a free descriptor for a pipe, a command cannot be started:
      // the program stops at once with status 1 and prints nothing about it.
      // The limit is set before the program starts (for hwinfo), or by the
      // stand-in hwinfo on the running program (for blkid and smartctl). A
      // leak checker built into the program would need descriptors of its
      // own at exit, so it is told to stay quiet here.
      E2eCase("HwinfoThatCannotStartEndsTheRunSilently")
          .hwinfo("")
          .blkid("")
          .smartctl("")
          .prefix("export ASAN_OPTIONS=detect_leaks=0 && ulimit -n 4 && ")
          .out(kStartLines)
          .status(1)
          .stderrEmpty(),

      E2eCase("BlkidThatCannotStartEndsTheRunSilently")
          .hwinfo("printf '  /dev/sda  x\\n'\n"
                  "prlimit --pid \"$KELVARO_PID\" --nofile=4:4\n")
          .blkid("")
          .smartctl("")
          .ignoreFile("/dev/sda:\n")
          .prefix("export ASAN_OPTIONS=detect_leaks=0 && ")
          .out(kStartLines)
          .status(1)
          .calls(kHwinfoCall)
          .stderrEmpty(),

      E2eCase("SmartctlThatCannotStartEndsTheRunSilently")
          .hwinfo("printf '  /dev/sda  x\\n'\n"
                  "prlimit --pid \"$KELVARO_PID\" --nofile=3:3\n")
          .blkid("")
          .smartctl("")
          .prefix("export ASAN_OPTIONS=detect_leaks=0 && ")
          .out(kStartLines)
          .status(1)
          .calls(kHwinfoCall)
          .stderrEmpty(),
  };
}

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
  const std::string corpus = KELVARO_CORPUS;
  if (!std::filesystem::is_directory(corpus))
    GTEST_SKIP() << "no collection of real outputs at " << corpus;
  writeTool("hwinfo", hwinfoLines({"/dev/sda"}));
  writeTool("smartctl", "cat \"$KELVARO_SAMPLE\"\n");
  const std::string parser = fixture("../json_fields.py");
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    const std::string file = entry.path().string();
    auto v = readAll("python3 " + shellQuote(parser) + " " + shellQuote(file));
    ASSERT_EQ(7u, v.size()) << file;
    // A number not found shows as 0; forEdition turns a capacity of 0 into
    // the spin-up edition's empty text.
    for (const std::size_t number : {3, 4, 5, 6})
      if (v[number] == "\n") v[number] = "0\n";
    const Result result = runKelvaro("export KELVARO_SAMPLE=" +
                                     shellQuote(file) + " && ");
    ASSERT_EQ(0, result.status) << file;
    const std::size_t block = result.out.find("Path:          /dev/sda\n");
    ASSERT_NE(std::string::npos, block) << file;
    EXPECT_EQ(forEdition("\nPath:          /dev/sda\nModelFamily:   " + v[0] +
                         "ModelName:     " + v[1] + "Capacity:      " + v[3] +
                         "Serial:        " + v[2] + "PowerOnHours:  " + v[5] +
                         "PowerCycle:   " + v[6] + "ErrorCount:    " + v[4] +
                         "\n" + kClosingRule),
              "\n" + result.out.substr(block))
        << file;
    ++files;
  }
  EXPECT_GT(files, 0);
}

}  // namespace
