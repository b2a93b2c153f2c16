// End-to-end scenarios of the program as the real tools drive it.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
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

struct Scenario {
  const char* name;
  std::string hwinfo;  // stand-in bodies; unset: the tool is not there
  std::optional<std::string> blkid;
  std::optional<std::string> smartctl;
  std::optional<std::string> ignoreFile;  // unset: no ignore file
  std::string out;                        // as the power-cycle edition prints
  int status;
  std::string calls;
};

std::vector<Scenario> scenarios() {
  const std::string sdaBlkid = replay("$1", {{"/dev/sda", "blkid-sda.txt"}});
  const std::string sdaEntry = "/dev/sda:" + std::string(kSdaUuid) + "\n";
  return {
      {"NoSdDisk", catFixture("hwinfo-short-disk.no-sd-disks.txt"), "", "",
       std::nullopt, kStartLines + report(""), 0, kHwinfoCall},

      {"TypicalRunLeavesOutTheIgnoredDisk",
       hwinfoLines({"/dev/sda", "/dev/sdb"}) + "exit 3\n", sdaBlkid,
       replay("$3", {{"/dev/sdb", "smartctl-sde.json"}}), sdaEntry,
       kStartLines + std::string(kSdeTagged) +
           report("Path:          /dev/sdb\n"
                  "ModelFamily:   Western Digital Red\n"
                  "ModelName:     WDC WD40EFRX-68N32N0\n"
                  "Capacity:      4398046511104\n"
                  "Serial:        WD-WCC7K1234567\n"
                  "PowerOnHours:  1\n"
                  "PowerCycle:   0\n"
                  "ErrorCount:    0\n"
                  "\n"),
       0, kHwinfoCall + std::string("blkid [/dev/sda]\n") +
              smartctlCall("/dev/sdb")},

      // The first disk's values must reach its own block and only that one:
      // the second disk (SCSI, capacity only) shows nothing of the first.
      {"ValuesReachEachDisksOwnRecord", hwinfoLines({"/dev/sda", "/dev/sdk"}),
       "",
       "if [ \"$3\" = /dev/sda ]; then\n" + std::string(kRichSmartctl) +
           "else\n" + catFixture("smartctl-sdk.json") + "exit 4\nfi\n",
       std::nullopt,
       kStartLines + std::string(kRichTagged) + "Capacity |1073741824|\n" +
           report("Path:          /dev/sda\n"
                  "ModelFamily:   Toshiba 3.5\" MG03ACAxxx(Y) Enterprise HDD\n"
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
                  "\n"),
       0, kHwinfoCall + smartctlCall("/dev/sda") + smartctlCall("/dev/sdk")},

      {"WrongUuidStopsBeforeAnySmartRead",
       hwinfoLines({"/dev/sdb", "/dev/sda"}), sdaBlkid, "",
       "/dev/sda:2d0807b6-bc93-4386-b381-6fc7d9cb75bb\n",
       uuidError("/dev/sda"), 1,
       kHwinfoCall + std::string("blkid [/dev/sda]\n")},

      {"UuidComparedCaseSensitively", hwinfoLines({"/dev/sda"}), sdaBlkid, "",
       "/dev/sda:2D0807B6-BC93-4386-B381-6FC7D9CB75BA\n",
       uuidError("/dev/sda"), 1,
       kHwinfoCall + std::string("blkid [/dev/sda]\n")},

      {"CrlfIgnoreFileStops", hwinfoLines({"/dev/sda"}), sdaBlkid, "",
       "/dev/sda:" + std::string(kSdaUuid) + "\r\n", uuidError("/dev/sda"), 1,
       kHwinfoCall + std::string("blkid [/dev/sda]\n")},

      {"OnlyTheFirstMismatchIsReported",
       hwinfoLines({"/dev/sda", "/dev/sdb"}), "", "",
       "/dev/sdb:one\n/dev/sda:two\n", uuidError("/dev/sdb"), 1,
       kHwinfoCall + std::string("blkid [/dev/sdb]\n")},

      // An MBR disk's id is 8 hex digits, and a 27th disk's name is 9
      // characters long: both must still match their entries.
      {"MbrAndTwoLetterDisksAreLeftOut",
       hwinfoLines({"/dev/sdg", "/dev/sdaa", "/dev/sdb"}),
       replay("$1", {{"/dev/sdg", "blkid-sdg.txt"},
                     {"/dev/sdaa", "blkid-sdaa.txt"}}),
       "", "/dev/sdaa:5bdc5f93-b9bd-4990-985f-edfc54b9e743\n/dev/sdg:1a2b3c4d",
       kStartLines + report(emptyBlock("/dev/sdb")), 0,
       kHwinfoCall + std::string("blkid [/dev/sdaa]\nblkid [/dev/sdg]\n") +
           smartctlCall("/dev/sdb")},

      // sdh has a filesystem on the whole disk, so no PTUUID; for a blank
      // disk blkid prints nothing at all and exits 2.
      {"EmptyUuidMatchesDiskWithoutPartitionTable",
       hwinfoLines({"/dev/sdh", "/dev/sdb", "/dev/sdc"}),
       replay("$1", {{"/dev/sdh", "blkid-sdh.txt"}}) +
           "[ \"$1\" = /dev/sdh ] || exit 2\n",
       "", "/dev/sdh:\n/dev/sdb:\n",
       kStartLines + report(emptyBlock("/dev/sdc")), 0,
       kHwinfoCall + std::string("blkid [/dev/sdh]\nblkid [/dev/sdb]\n") +
           smartctlCall("/dev/sdc")},

      {"DiskListedTwiceIsCheckedAndReportedTwice",
       hwinfoLines({"/dev/sda", "/dev/sdb", "/dev/sda", "/dev/sdb"}), sdaBlkid,
       "", sdaEntry,
       kStartLines + report(emptyBlock("/dev/sdb") + emptyBlock("/dev/sdb")),
       0,
       kHwinfoCall + std::string("blkid [/dev/sda]\nblkid [/dev/sda]\n") +
           smartctlCall("/dev/sdb") + smartctlCall("/dev/sdb")},

      {"EntriesThatNameNoDiskChangeNothing", hwinfoLines({"/dev/sda"}),
       sdaBlkid, "",
       "# " + sdaEntry + "/dev/sda : " + kSdaUuid + "\n/dev/sda\n/dev/sdz:" +
           kSdaUuid + "\nnotes: none\n\n",
       kStartLines + report(emptyBlock("/dev/sda")), 0,
       kHwinfoCall + smartctlCall("/dev/sda")},

      {"ExtraLeadingFieldIsIgnored", hwinfoLines({"/dev/sda", "/dev/sdb"}),
       sdaBlkid, "", "rack3:" + sdaEntry,
       kStartLines + report(emptyBlock("/dev/sdb")), 0,
       kHwinfoCall + std::string("blkid [/dev/sda]\n") +
           smartctlCall("/dev/sdb")},

      // Device names come from hwinfo's output: the shell must expand nothing
      // in them, so each tool gets the name exactly as it was printed.
      {"DeviceNamesReachTheToolsUnchanged",
       "printf '  %s  x\\n' '/dev/sd$(touch${IFS}p1)' '/dev/sd`touch${IFS}p2`'"
       " '/dev/sd;touch${IFS}p3' \"/dev/sd'q'\" '/dev/sd\"|>p4&*'\n",
       "", "", "/dev/sd;touch${IFS}p3:\n",
       kStartLines + report(emptyBlock("/dev/sd$(touch${IFS}p1)") +
                            emptyBlock("/dev/sd`touch${IFS}p2`") +
                            emptyBlock("/dev/sd'q'") +
                            emptyBlock("/dev/sd\"|>p4&*")),
       0,
       kHwinfoCall + std::string("blkid [/dev/sd;touch${IFS}p3]\n") +
           smartctlCall("/dev/sd$(touch${IFS}p1)") +
           smartctlCall("/dev/sd`touch${IFS}p2`") +
           smartctlCall("/dev/sd'q'") + smartctlCall("/dev/sd\"|>p4&*")},

      {"LongLinesAndAnUnterminatedLastLine", hwinfoLines({"/dev/sda"}), "",
       "printf '  \"model_family\": \"%0100000d\",\\n' 7\n"
       "printf '  \"serial_number\": \"S1\"'\n",
       std::nullopt,
       kStartLines + std::string("ModelFamily |") + std::string(99999, '0') +
           "7|\nSerial |S1|\n" +
           report("Path:          /dev/sda\nModelFamily:   " +
                  std::string(99999, '0') +
                  "7\nModelName:     \nCapacity:      0\nSerial:        S1\n"
                  "PowerOnHours:  0\nPowerCycle:   0\nErrorCount:    0\n\n"),
       0, kHwinfoCall + smartctlCall("/dev/sda")},

      // The reader hands a line only to the extractors whose key it holds:
      // a key behind another member, and two keys on one line, must each
      // still be found; a name followed by a colon without the blank is no
      // key.
      {"KeysAnywhereInALineAreAllFound", hwinfoLines({"/dev/sda"}), "",
       "cat <<'JSON'\n"
       "{\"model_name\": \"A\", \"bytes\": 7,\n"
       "  \"x\": {\"hours\": 3},\n"
       "  \"note\": \"n\", \"serial_number\": \"S\",\n"
       "  \"power_cycle_count\":5,\n"
       "JSON\n",
       std::nullopt,
       kStartLines +
           std::string("ModelName |\"A\", \"bytes\": 7|\nCapacity |7|\n"
                       "PowerOnHours |3}|\nSerial |S|\n") +
           report("Path:          /dev/sda\nModelFamily:   \n"
                  "ModelName:     \"A\", \"bytes\": 7\nCapacity:      7\n"
                  "Serial:        S\nPowerOnHours:  3\nPowerCycle:   0\n"
                  "ErrorCount:    0\n\n"),
       0, kHwinfoCall + smartctlCall("/dev/sda")},

      // A missing tool is the shell's complaint on standard error and no
      // output: the run goes on as if the tool had printed nothing.
      {"MissingSmartctlLeavesEmptyRecords", hwinfoLines({"/dev/sda"}), "",
       std::nullopt, std::nullopt, kStartLines + report(emptyBlock("/dev/sda")),
       0, kHwinfoCall},

      {"MissingBlkidFindsNoPartitionTable",
       hwinfoLines({"/dev/sda", "/dev/sdb"}), std::nullopt, "",
       "/dev/sda:\n/dev/sdb:" + std::string(kSdaUuid) + "\n",
       uuidError("/dev/sdb"), 1, kHwinfoCall},
  };
}

// Names the scenario in test output instead of dumping its bytes.
void PrintTo(const Scenario& scenario, std::ostream* os) {
  *os << scenario.name;
}

class E2eScenario : public E2e, public testing::WithParamInterface<Scenario> {
};

TEST_P(E2eScenario, PrintsExactlyWhatTheToolsShow) {
  const Scenario& s = GetParam();
  writeTool("hwinfo", s.hwinfo);
  if (s.blkid) writeTool("blkid", *s.blkid);
  if (s.smartctl) writeTool("smartctl", *s.smartctl);
  if (s.ignoreFile) writeFile("ignoreDrives.conf", *s.ignoreFile);
  const Result result = runKelvaro();
  EXPECT_EQ(forEdition(s.out), result.out);
  EXPECT_EQ(s.status, result.status);
  EXPECT_EQ(s.calls, calls());
  for (const char* made : {"p1", "p2", "p3", "p4"})
    EXPECT_FALSE(std::filesystem::exists(dir + "/" + made)) << made;
  if (!s.smartctl || !s.blkid) {
    EXPECT_NE(std::string::npos, errors().find("not found")) << errors();
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, E2eScenario, testing::ValuesIn(scenarios()),
                         [](const testing::TestParamInfo<Scenario>& param) {
                           return param.param.name;
                         });

TEST_F(E2e, MissingHwinfoFindsNoDisk) {
  const Result result = runKelvaro();
  EXPECT_EQ(kStartLines + report(""), result.out);
  EXPECT_EQ(0, result.status);
  EXPECT_NE(std::string::npos, errors().find("hwinfo")) << errors();
}

TEST_F(E2e, RealListingReportsEverySdDiskInOrder) {
  writeTool("hwinfo", catFixture("hwinfo-short-disk.txt"));
  writeTool("smartctl", "");
  std::string blocks;
  std::string expectedCalls = kHwinfoCall;
  for (const std::string& disk : kRecordedSdDisks) {
    blocks += emptyBlock(disk);
    expectedCalls += smartctlCall(disk);
  }
  const Result result = runKelvaro();
  EXPECT_EQ(forEdition(kStartLines + report(blocks)), result.out);
  EXPECT_EQ(0, result.status);
  EXPECT_EQ(expectedCalls, calls());
}

// Without a free descriptor for a pipe, a command cannot be started: the
// program stops at once with status 1 and prints nothing about it. The limit
// is set before the program starts (for hwinfo), or by the stand-in hwinfo on
// the running program (for blkid and smartctl). A leak checker built into
// the program would need descriptors of its own at exit, so it is told to
// stay quiet here.
TEST_F(E2e, CommandThatCannotStartEndsTheRunSilently) {
  const struct {
    const char* name;
    const char* prefix;
    const char* hwinfo;
    const char* ignoreFile;
  } cases[] = {
      {"hwinfo", "ulimit -n 4 && ", "", nullptr},
      {"blkid", "",
       "printf '  /dev/sda  x\\n'\n"
       "prlimit --pid \"$KELVARO_PID\" --nofile=4:4\n",
       "/dev/sda:\n"},
      {"smartctl", "",
       "printf '  /dev/sda  x\\n'\n"
       "prlimit --pid \"$KELVARO_PID\" --nofile=3:3\n",
       nullptr},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(dir + "/calls.log");
    std::filesystem::remove(dir + "/ignoreDrives.conf");
    writeTool("hwinfo", c.hwinfo);
    writeTool("blkid", "");
    writeTool("smartctl", "");
    if (c.ignoreFile) writeFile("ignoreDrives.conf", c.ignoreFile);
    const Result result = runKelvaro(
        "export ASAN_OPTIONS=detect_leaks=0 && " + std::string(c.prefix));
    EXPECT_EQ(kStartLines, result.out) << c.name;
    EXPECT_EQ(1, result.status) << c.name;
    EXPECT_EQ(*c.prefix ? "" : kHwinfoCall, calls()) << c.name;
    EXPECT_EQ("", errors()) << c.name;
  }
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
#ifndef KELVARO_SPINUP
    for (const std::size_t number : {3, 4, 5, 6})
      if (v[number] == "\n") v[number] = "0\n";
#else
    for (const std::size_t number : {4, 5, 6})
      if (v[number] == "\n") v[number] = "0\n";
#endif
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
