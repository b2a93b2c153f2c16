// SPDX-License-Identifier: GPL-2.0-or-later
// End-to-end runs of the program with --prometheus, --output and --no-wake:
// the metrics document, checked by promtool where it is installed (one test
// says when it is not) and held value by value against --json of the same
// run; the output file replaced
// whole or not at all; disks in standby left asleep; and a real
// node_exporter serving the document.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_fixture.h"
#include "test_util.h"

namespace {

#ifdef KELVARO_SPINUP
constexpr const char* kEdition = "spin-up";
constexpr const char* kCounterMetric = "kelvaro_disk_spin_ups_total";
#else
constexpr const char* kEdition = "power-cycle";
constexpr const char* kCounterMetric = "kelvaro_disk_power_cycles_total";
#endif

// Whether a program is on the PATH.
bool installed(const std::string& program) {
  return !readAll("command -v " + shellQuote(program) + " 2>/dev/null").empty();
}

// One disk's samples, as both editions write them: its labels as they stand
// between the quotes, escapes included, and each value in digits, empty for
// a value that has no sample.
struct DiskMetrics {
  DiskMetrics(std::string diskPath, std::string familyLabel = "",
              std::string modelLabel = "", std::string serialLabel = "",
              std::string capacityValue = "", std::string secondsValue = "",
              std::string cyclesValue = "", std::string errorsValue = "")
      : path(std::move(diskPath)),
        family(std::move(familyLabel)),
        model(std::move(modelLabel)),
        serial(std::move(serialLabel)),
        capacity(std::move(capacityValue)),
        seconds(std::move(secondsValue)),
        cycles(std::move(cyclesValue)),
        errors(std::move(errorsValue)) {}

  std::string path;
  std::string family;
  std::string model;
  std::string serial;
  std::string capacity;
  std::string seconds;
  std::string cycles;
  std::string errors;
  std::string status = "0";
  bool failing = false;
  bool timedOut = false;
  bool asleep = false;
  std::string verdict = "unknown";
  std::vector<std::string> reasons;  // as between the label's quotes
};

// A disk left out: its label and its entry's.
struct LeftOutMetrics {
  std::string path;
  std::string entry;
};

std::string typeLine(const std::string& name, const char* type) {
  return "# TYPE " + name + " " + type + "\n";
}

// The run's own families, as the normalised document shows them: the
// duration and the end time as D and T.
std::string runFamilies(const std::string& success) {
  return typeLine("kelvaro_run_success", "gauge") + success +
         typeLine("kelvaro_run_duration_seconds", "gauge") +
         "kelvaro_run_duration_seconds D\n" +
         typeLine("kelvaro_run_end_time_seconds", "gauge") +
         "kelvaro_run_end_time_seconds T\n";
}

// The whole document of a run that ended with its report, HELP lines left
// out, worked out from the disks' samples.
std::string metrics(const std::vector<DiskMetrics>& disks,
                    const std::vector<LeftOutMetrics>& leftOut = {}) {
  std::string text = typeLine("kelvaro_disk_info", "gauge");
  for (const DiskMetrics& disk : disks)
    text += "kelvaro_disk_info{disk=\"" + disk.path + "\",model_family=\"" +
            disk.family + "\",model_name=\"" + disk.model +
            "\",serial_number=\"" + disk.serial + "\"} 1\n";
  const struct {
    std::string name;
    const char* type;
    std::string (*value)(const DiskMetrics& disk);
  } families[] = {
      {"kelvaro_disk_capacity_bytes", "gauge",
       [](const DiskMetrics& d) { return d.capacity; }},
      {"kelvaro_disk_power_on_time_seconds", "gauge",
       [](const DiskMetrics& d) { return d.seconds; }},
      {kCounterMetric, "counter",
       [](const DiskMetrics& d) { return d.cycles; }},
      {"kelvaro_disk_errors_total", "counter",
       [](const DiskMetrics& d) { return d.errors; }},
      {"kelvaro_disk_smartctl_exit_status", "gauge",
       [](const DiskMetrics& d) { return d.status; }},
      {"kelvaro_disk_failing", "gauge",
       [](const DiskMetrics& d) { return std::string(d.failing ? "1" : "0"); }},
      {"kelvaro_disk_timed_out", "gauge",
       [](const DiskMetrics& d) {
         return std::string(d.timedOut ? "1" : "0");
       }},
      {"kelvaro_disk_asleep", "gauge",
       [](const DiskMetrics& d) { return std::string(d.asleep ? "1" : "0"); }},
  };
  for (const auto& family : families) {
    text += typeLine(family.name, family.type);
    for (const DiskMetrics& disk : disks) {
      const std::string value = family.value(disk);
      if (!value.empty())
        text += family.name + "{disk=\"" + disk.path + "\"} " + value + "\n";
    }
  }
  text += typeLine("kelvaro_disk_health", "gauge");
  for (const DiskMetrics& disk : disks)
    for (const char* verdict : {"ok", "warn", "fail", "unknown"})
      text += "kelvaro_disk_health{disk=\"" + disk.path + "\",verdict=\"" +
              verdict + "\"} " + (disk.verdict == verdict ? "1" : "0") + "\n";
  text += typeLine("kelvaro_disk_health_reason_info", "gauge");
  for (const DiskMetrics& disk : disks)
    for (const std::string& reason : disk.reasons)
      text += "kelvaro_disk_health_reason_info{disk=\"" + disk.path +
              "\",reason=\"" + reason + "\"} 1\n";
  text += typeLine("kelvaro_disk_left_out", "gauge");
  for (const LeftOutMetrics& drive : leftOut)
    text += "kelvaro_disk_left_out{disk=\"" + drive.path +
            "\",ignore_entry=\"" + drive.entry + "\"} 1\n";
  return text + runFamilies("kelvaro_run_success 1\n");
}

// The document of a run stopped with `line`.
std::string stopMetrics(const std::string& line) {
  return runFamilies("kelvaro_run_success{error=\"" + line + "\"} 0\n");
}

// The recorded WD40EFRX disk (sde), healthy.
DiskMetrics sdeMetrics() {
  DiskMetrics sde{"/dev/sde",
                  "Western Digital Red",
                  "WDC WD40EFRX-68N32N0",
                  "WD-WCC7K1234567",
                  "4398046511104",
                  "3600",
                  "0",
                  "0"};
  sde.verdict = "ok";
  return sde;
}

// A disk whose output holds nothing the verdict judges.
DiskMetrics nothingJudged(DiskMetrics disk) {
  disk.reasons = {
      "smartctl's output holds no attribute table, self-test log, SCSI error "
      "counter or NVMe health log"};
  return disk;
}

DiskMetrics unknownBecause(DiskMetrics disk, std::string reason) {
  disk.reasons = {std::move(reason)};
  return disk;
}

// The standby answer of smartctl 7.3, told -n standby, for an ATA disk:
// a message of severity information, a power_mode member, status 2. The
// model name it gives is not to be shown for a disk left unread.
std::string standbyOutput(const std::string& mode, bool message,
                          bool powerMode) {
  std::string text =
      "cat <<'JSON'\n{\n  \"smartctl\": {\n    \"version\": [7, 3],\n";
  if (message)
    text +=
        "    \"messages\": [\n      {\n        \"string\": \"Device is in " +
        mode +
        " mode, exit(2)\",\n        \"severity\": \"information\"\n"
        "      }\n    ],\n";
  text += "    \"exit_status\": 2\n  },\n  \"model_name\": \"M\",\n";
  if (powerMode) text += "  \"power_mode\": \"" + mode + "\",\n";
  return text +
         "  \"local_time\": {\n    \"time_t\": 1\n  }\n}\nJSON\nexit 2\n";
}

std::string noWakeCall(const std::string& path) {
  return "smartctl [--json] [-a] [-n] [standby] [" + path + "]\n";
}

// One run: the stand-ins, the arguments, and what it must give.
struct MetricsCase {
  std::string name;
  std::string arguments;
  std::string hwinfo;
  std::string blkid;
  std::string smartctl;
  std::string ignoreFile;  // none when empty
  std::string document;    // normalised: no HELP lines, timings as D and T
  int status = 0;
  std::string calls;
  std::string stderrText;  // exact
};

void PrintTo(const MetricsCase& c, std::ostream* os) { *os << c.name; }

// What a run without an ignore file says first.
constexpr const char* kNoIgnoreFileNote =
    "kelvaro: no ignoreDrives.conf was found in the working directory, so no "
    "disk is left out\n";

const std::string R = "\xef\xbf\xbd";  // U+FFFD

std::vector<MetricsCase> cases() {
  const std::string sdaEntry = std::string("/dev/sda:") + kSdaUuid + "\n";
  const std::string sdaBlkid = replay("$1", {{"/dev/sda", "blkid-sda.txt"}});
  const std::string leftOutNote =
      "kelvaro: left out /dev/sda: ignoreDrives.conf names it with the "
      "partition-table id \"" +
      std::string(kSdaUuid) + "\"\n";
  DiskMetrics failing = sdeMetrics();
  failing.status = "24";
  failing.failing = true;
  failing.verdict = "fail";
  failing.reasons = {
      "smartctl exit status 24 (SMART status check returned \\\"DISK "
      "FAILING\\\"; found prefail Attributes <= threshold)"};
  DiskMetrics sdk =
      nothingJudged({"/dev/sdk", "", "QEMU QEMU HARDDISK", "", "1073741824"});
  sdk.status = "4";
  DiskMetrics hung =
      unknownBecause({"/dev/sda"}, "smartctl ran past the time limit");
  hung.status = "";
  hung.timedOut = true;
  DiskMetrics killed =
      unknownBecause({"/dev/sdb"}, "smartctl was ended by signal 9");
  killed.status = "";
  DiskMetrics standby =
      unknownBecause({"/dev/sda"}, "the disk is in standby and was not woken");
  standby.status = "2";
  standby.asleep = true;
  DiskMetrics sleeping = standby;
  sleeping.path = "/dev/sdb";
  DiskMetrics byPowerMode = standby;
  byPowerMode.path = "/dev/sdd";
  DiskMetrics unopened =
      unknownBecause({"/dev/sdc", "", "M"},
                     "smartctl exit status 2: the device could not be opened");
  unopened.status = "2";
  return {
      {"TypicalRun", "", hwinfoLines({"/dev/sda", "/dev/sde"}), sdaBlkid,
       replay("$3", {{"/dev/sde", "smartctl-sde.json"}}), sdaEntry,
       metrics({sdeMetrics()}, {{"/dev/sda", "/dev/sda"}}), 0,
       kHwinfoCall + std::string("blkid [/dev/sda]\n") +
           smartctlCall("/dev/sde"),
       leftOutNote},

      // Members not printed have no sample; those printed empty or zero do.
      {"ValuesNotFoundHaveNoSample", "", hwinfoLines({"/dev/sdb"}), "",
       "printf '{\\n  \"model_name\": \"\",\\n  \"user_capacity\": {\\n"
       "    \"bytes\": 0\\n  },\\n  \"error_count_total\": 0\\n}\\n'\n",
       "", metrics({nothingJudged({"/dev/sdb", "", "", "", "0", "", "", "0"})}),
       0, kHwinfoCall + smartctlCall("/dev/sdb"), kNoIgnoreFileNote},

      {"FailingDiskAndOneSmartctlCouldNotRead", "",
       hwinfoLines({"/dev/sdk", "/dev/sde"}), "",
       "case \"$3\" in\n/dev/sdk) " + catFixture("smartctl-sdk.json") +
           "exit 4 ;;\nesac\n" + catFixture("smartctl-sde.json") + "exit 24\n",
       "", metrics({sdk, failing}), 0,
       kHwinfoCall + smartctlCall("/dev/sdk") + smartctlCall("/dev/sde"),
       kNoIgnoreFileNote +
           std::string(
               "kelvaro: /dev/sdk: smartctl exit status 4 (some SMART or "
               "other ATA command to the disk failed, or there was a checksum "
               "error in a SMART data structure)\n"
               "kelvaro: /dev/sde: warning: the disk is failing: smartctl exit "
               "status 24 (SMART status check returned \"DISK FAILING\"; "
               "found prefail Attributes <= threshold)\n"
               "kelvaro: /dev/sde: fail: smartctl exit status 24 (SMART status "
               "check returned \"DISK FAILING\"; found prefail Attributes <= "
               "threshold)\n")},

      // Neither a smartctl past the time limit nor one killed has a status.
      {"TimedOutAndSignalledSmartctlHaveNoStatus", " --timeout=2",
       hwinfoLines({"/dev/sda", "/dev/sdb"}), "",
       "printf '{\\n  \"model_name\": \"M\",\\n'\n"
       "if [ \"$3\" = /dev/sda ]; then sleep 600; fi\nkill -KILL $$\n",
       "", metrics({hung, killed}), 0,
       kHwinfoCall + smartctlCall("/dev/sda") + smartctlCall("/dev/sdb"),
       kNoIgnoreFileNote + std::string("kelvaro: /dev/sda: smartctl ran past "
                                       "the time limit of 2 s and was "
                                       "ended; the disk's values are left out\n"
                                       "kelvaro: /dev/sdb: smartctl was ended "
                                       "by signal 9; the disk's values "
                                       "are left out\n")},

      // A stop writes the run's families, success 0 with the line, and the
      // line on standard error.
      {"StopWritesSuccessZero", "", hwinfoLines({"/dev/sda", "/dev/sde"}),
       sdaBlkid, "", "/dev/sda:61c43182-dac7-4e67-ae25-b3c0812e8c41\n",
       stopMetrics("[ERROR] different uuid found than in ignore file:/dev/sda"),
       1, kHwinfoCall + std::string("blkid [/dev/sda]\n"),
       "kelvaro: ignoreDrives.conf expects "
       "\"61c43182-dac7-4e67-ae25-b3c0812e8c41\" for /dev/sda, but blkid "
       "reported \"" +
           std::string(kSdaUuid) +
           "\"\n[ERROR] different uuid found than in ignore file:/dev/sda\n"},

      // Label values are valid UTF-8 with the quote and the backslash
      // escaped; control characters stand as they are. The disk left out
      // has an invalid byte in its name.
      {"HostileLabelBytes", "",
       "printf '  /dev/sd\\376 x\\n  /dev/sd\\377\\303\\251\\033[0m\\001 "
       "x\\n'\n",
       "printf '%s: PTUUID=\"\\303(\" PTTYPE=\"gpt\"\\n' \"$1\"\n",
       "printf '{\\n  \"model_family\": \"A\\\\\"B\\\\\\\\C\\355\\240\\200\","
       "\\n  \"model_name\": \"\\342\\202 tab\\there\\001\",\\n"
       "  \"serial_number\": \"x\\\\u00e9\",\\n  \"user_capacity\": {\\n"
       "    \"bytes\": 12\\n  }\\n}\\n'\n",
       "/dev/sd\376:\303(\n",
       metrics({unknownBecause({"/dev/sd" + R + "\xc3\xa9\033[0m\001",
                                "A\\\"B\\\\C" + R + R + R,
                                R + R + " tab\there\001", "x\\\\u00e9", "12"},
                               "smartctl's output does not parse as JSON (at "
                               "byte 30)")},
               {{"/dev/sd" + R, "/dev/sd" + R}}),
       0,
       kHwinfoCall + std::string("blkid [/dev/sd\376]\n") +
           smartctlCall("/dev/sd\377\303\251\033[0m\001"),
       // A note names the disk on one line, each byte that is not
       // printable ASCII escaped.
       "kelvaro: left out \"/dev/sd\\xfe\": ignoreDrives.conf names it with "
       "the partition-table id \"\\xc3(\"\n"},

      // A series is named once: a disk listed twice, and two names that are
      // one label once made valid UTF-8, give the first one's samples.
      {"OneSeriesPerDiskLabel", "",
       "printf '  /dev/sda x\\n  /dev/sda x\\n  /dev/sd\\376 x\\n"
       "  /dev/sd\\377 x\\n'\n",
       "", "printf '{\\n  \"serial_number\": \"%s\"\\n}\\n' \"$3\"\n", "",
       metrics({nothingJudged({"/dev/sda", "", "", "/dev/sda"}),
                unknownBecause({"/dev/sd" + R, "", "", "/dev/sd" + R},
                               "smartctl's output does not parse as JSON (at "
                               "byte 30)")}),
       0,
       kHwinfoCall + smartctlCall("/dev/sda") + smartctlCall("/dev/sda") +
           smartctlCall("/dev/sd\376") + smartctlCall("/dev/sd\377"),
       kNoIgnoreFileNote +
           std::string("kelvaro: \"/dev/sda\" has the disk label of a disk "
                       "before it: the "
                       "metrics give that disk's values only\n"
                       "kelvaro: \"/dev/sd\\xff\" has the disk label of a disk "
                       "before it: the "
                       "metrics give that disk's values only\n")},

      // A disk listed twice and left out is one series too: both records
      // name the same disk and entry.
      {"DiskListedTwiceAndLeftOutIsOneSeries", "",
       hwinfoLines({"/dev/sda", "/dev/sde", "/dev/sda"}), sdaBlkid,
       replay("$3", {{"/dev/sde", "smartctl-sde.json"}}), sdaEntry,
       metrics({sdeMetrics()}, {{"/dev/sda", "/dev/sda"}}), 0,
       kHwinfoCall + std::string("blkid [/dev/sda]\n") +
           smartctlCall("/dev/sde"),
       leftOutNote + leftOutNote},

      // Told -n standby, smartctl leaves a disk in standby or sleep; status 2
      // without its word for it is a disk it could not open, and a disk
      // that answers is read as ever.
      {"NoWakeLeavesStandbyAndSleepAsleep", " --no-wake",
       hwinfoLines(
           {"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd", "/dev/sde"}),
       "",
       "case \"$5\" in\n/dev/sda) " + standbyOutput("STANDBY", true, true) +
           ";;\n/dev/sdb) " + standbyOutput("SLEEP", true, false) +
           ";;\n/dev/sdc) " + standbyOutput("STANDBY", false, false) +
           ";;\n/dev/sdd) " + standbyOutput("STANDBY", false, true) +
           ";;\nesac\n" + catFixture("smartctl-sde.json"),
       "", metrics({standby, sleeping, unopened, byPowerMode, sdeMetrics()}), 0,
       kHwinfoCall + noWakeCall("/dev/sda") + noWakeCall("/dev/sdb") +
           noWakeCall("/dev/sdc") + noWakeCall("/dev/sdd") +
           noWakeCall("/dev/sde"),
       kNoIgnoreFileNote +
           std::string(
               "kelvaro: /dev/sda is in standby: not woken\n"
               "kelvaro: /dev/sdb is in standby: not woken\n"
               "kelvaro: /dev/sdc: smartctl exit status 2 (device open failed, "
               "device "
               "did not return an IDENTIFY DEVICE structure, or device is in a "
               "low-power mode)\n"
               "kelvaro: /dev/sdd is in standby: not woken\n")},
  };
}

// The document with its HELP lines left out and the run's duration and end
// time as D and T, after checking them: the duration no longer than the run
// took as the test saw it, the end within it. The program's clock starts
// after the test's and stops before it, so the duration falls short of the
// test's figure by a process's start and end, a millisecond or so, which a
// loaded machine only lengthens: the bound is thin but cannot be crossed by
// a duration measured from the program's start to its document.
std::string normalised(const std::string& document, double tookSeconds,
                       double startedAt, double endedAt) {
  std::istringstream lines(document);
  std::string out;
  const struct {
    std::string prefix;
    const char* mark;
  } timings[] = {{"kelvaro_run_duration_seconds ", "D"},
                 {"kelvaro_run_end_time_seconds ", "T"}};
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("# HELP ", 0) == 0) continue;
    for (const auto& timing : timings) {
      if (line.rfind(timing.prefix, 0) != 0) continue;
      const double value = std::atof(line.c_str() + timing.prefix.size());
      if (*timing.mark == 'D') {
        EXPECT_GE(value, 0.0) << line;
        EXPECT_LE(value, tookSeconds) << line;
      } else {
        // The test's clock is read to the second around the run.
        EXPECT_GE(value, startedAt - 1) << line;
        EXPECT_LE(value, endedAt + 1) << line;
      }
      line = timing.prefix + timing.mark;
    }
    out += line + "\n";
  }
  return out;
}

double wallClock() {
  return std::chrono::duration<double>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The metrics runs: the stand-ins in the working directory, and checks on
// what a run wrote.
class MetricsE2e : public E2e {
 protected:
  struct Timed {
    Result result;
    double took;
    double startedAt;
    double endedAt;
  };

  Timed timedRun(const std::string& arguments, int limit = 30) {
    const double startedAt = wallClock();
    const auto started = std::chrono::steady_clock::now();
    Result result = runShell("exec " + program() + arguments, limit);
    const std::chrono::duration<double> took =
        std::chrono::steady_clock::now() - started;
    return {result, took.count(), startedAt, wallClock()};
  }

  // What promtool says of `document`; empty when it takes it without a
  // word. Requires promtool.
  std::string promtoolOn(const std::string& document) {
    writeFile("check.prom", document);
    std::string said;
    for (const std::string& line :
         readAll("promtool check metrics < " + shellQuote(dir + "/check.prom") +
                 " 2>&1 || echo 'promtool failed'"))
      said += line;
    std::filesystem::remove(dir + "/check.prom");
    return said;
  }

  // The differences between `document` and --json of a run with the same
  // tools and `arguments`.
  void expectValuesOfTheJsonDocument(const std::string& document,
                                     const std::string& arguments) {
    const Result json = runShell("exec " + program() + " --json" + arguments);
    ASSERT_EQ(0, json.status);
    writeFile("document.json", json.out);
    writeFile("metrics.prom", document);
    for (const std::string& line :
         readAll("python3 " + shellQuote(fixture("../prometheus_check.py")) +
                 " compare " + shellQuote(dir + "/metrics.prom") + " " +
                 shellQuote(dir + "/document.json") + " " + kEdition + " 2>&1"))
      ADD_FAILURE() << line;
    std::filesystem::remove(dir + "/document.json");
    std::filesystem::remove(dir + "/metrics.prom");
  }
};

class MetricsE2eRun : public MetricsE2e,
                      public testing::WithParamInterface<MetricsCase> {};

TEST_P(MetricsE2eRun, WritesTheMetricsOfTheRun) {
  const MetricsCase& c = GetParam();
  const std::pair<const char*, const std::string&> tools[] = {
      {"hwinfo", c.hwinfo}, {"blkid", c.blkid}, {"smartctl", c.smartctl}};
  for (const auto& [tool, body] : tools)
    if (!body.empty()) writeTool(tool, body);
  if (!c.ignoreFile.empty()) writeFile("ignoreDrives.conf", c.ignoreFile);
  const Timed run = timedRun(" --prometheus" + c.arguments);
  EXPECT_FALSE(run.result.timedOut);
  EXPECT_EQ(c.status, run.result.status);
  EXPECT_EQ(c.document,
            normalised(run.result.out, run.took, run.startedAt, run.endedAt));
  EXPECT_EQ(c.calls, calls());
  EXPECT_EQ(c.stderrText, errors());
  if (c.status == 0) expectValuesOfTheJsonDocument(run.result.out, c.arguments);
  // Without promtool, PromtoolIsThere says so, once.
  if (installed("promtool")) {
    EXPECT_EQ("", promtoolOn(run.result.out));
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, MetricsE2eRun, testing::ValuesIn(cases()),
                         testing::PrintToStringParamName());

// On every real smartctl output kept by other projects, promtool takes the
// document and it holds the values of --json.
TEST_F(MetricsE2e, RealOutputsGiveCleanMetrics) {
  const std::vector<std::string> files = replayCorpus();
  if (files.empty())
    GTEST_SKIP() << "no collection of real outputs at " << KELVARO_CORPUS;
  const bool promtool = installed("promtool");
  for (const std::string& file : files) {
    const std::string sample = " export KELVARO_SAMPLE=" + shellQuote(file);
    const Result run =
        runShell(sample + " && exec " + program() + " --prometheus");
    ASSERT_EQ(0, run.status) << file;
    if (promtool) {
      EXPECT_EQ("", promtoolOn(run.out)) << file;
    }
    const Result json = runShell(sample + " && exec " + program() + " --json");
    ASSERT_EQ(0, json.status) << file;
    writeFile("document.json", json.out);
    writeFile("metrics.prom", run.out);
    for (const std::string& line :
         readAll("python3 " + shellQuote(fixture("../prometheus_check.py")) +
                 " compare " + shellQuote(dir + "/metrics.prom") + " " +
                 shellQuote(dir + "/document.json") + " " + kEdition + " 2>&1"))
      ADD_FAILURE() << file << ": " << line;
  }
}

// The rows above have promtool check each document where it is installed;
// this test is skipped where it is not, so that the skip shows once. Where
// it is, promtool must refuse a document that breaks the format and one
// that breaks its naming rules, so that a row's empty answer means
// something.
TEST_F(MetricsE2e, PromtoolIsThere) {
  if (!installed("promtool"))
    GTEST_SKIP() << "promtool (Debian's prometheus package) is not installed: "
                    "the metrics rows ran without its check";
  const struct {
    const char* name;
    const char* document;
  } refused[] = {
      {"a label value without its closing quote",
       "# HELP kelvaro_run_success 1 when the run completed.\n"
       "# TYPE kelvaro_run_success gauge\n"
       "kelvaro_run_success{error=\"x} 1\n"},
      {"a counter without _total",
       "# HELP kelvaro_disk_power_cycles The power cycles.\n"
       "# TYPE kelvaro_disk_power_cycles counter\n"
       "kelvaro_disk_power_cycles{disk=\"/dev/sda\"} 1\n"},
  };
  for (const auto& c : refused) EXPECT_NE("", promtoolOn(c.document)) << c.name;
  EXPECT_EQ("", promtoolOn("# HELP kelvaro_run_success 1 when the run "
                           "completed.\n# TYPE kelvaro_run_success gauge\n"
                           "kelvaro_run_success 1\n"));
  // The README's alert rules, its one YAML block, are rules promtool takes.
  const std::vector<std::string> said =
      readAll("sed -n '/^```yaml$/,/^```$/p' " +
              shellQuote(fixture("../../README.md")) + " | sed '1d;$d' > " +
              shellQuote(dir + "/rules.yml") + " && promtool check rules " +
              shellQuote(dir + "/rules.yml") + " 2>&1; echo \"status $?\"");
  std::string text;
  for (const std::string& line : said) text += line;
  EXPECT_NE(std::string::npos,
            text.find("SUCCESS: 5 rules found\n\nstatus 0\n"))
      << text;
}

// The README's alert rules on the series of a real run, scraped every
// minute for two hours from one host: the fail rule fires at once for the
// disk at fail alone, and the warn rule, an hour later, for the disk at
// warn alone. (PromtoolIsThere checks the rules themselves.)
TEST_F(MetricsE2e, ReadmeAlertRulesFireOnTheVerdicts) {
  if (!installed("promtool"))
    GTEST_SKIP() << "promtool (Debian's prometheus package) is not installed";
  const std::string readme = readFile(fixture("../../README.md"));
  const std::size_t start = readme.find("```yaml\n");
  ASSERT_NE(std::string::npos, start);
  const std::size_t end = readme.find("```\n", start + 8);
  ASSERT_NE(std::string::npos, end);
  writeFile("rules.yml", readme.substr(start + 8, end - start - 8));

  writeTool("hwinfo", hwinfoLines({"/dev/sda", "/dev/sdb", "/dev/sdc"}));
  writeTool("smartctl",
            "case \"$3\" in\n"
            "/dev/sda) c=4 m=0 ;;\n/dev/sdb) c=0 m=3 ;;\n*) c=0 m=0 ;;\nesac\n"
            "printf '{\"nvme_smart_health_information_log\": "
            "{\"critical_warning\": %s, \"media_errors\": %s}}\\n' $c $m\n");
  const Result run = runShell("exec " + program() + " --prometheus");
  ASSERT_EQ(0, run.status);
  std::string series;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("kelvaro_disk_health{", 0) != 0 &&
        line.rfind("kelvaro_run_", 0) != 0)
      continue;
    const std::size_t blank = line.rfind(' ');
    std::string name = line.substr(0, blank);
    name = name.back() == '}'
               ? name.substr(0, name.size() - 1) + ",instance=\"h1\"}"
               : name + "{instance=\"h1\"}";
    // The run's end is "now" at every scrape, so that it never looks stale.
    const std::string values = line.rfind("kelvaro_run_end_time", 0) == 0
                                   ? "0+60x150"
                                   : line.substr(blank + 1) + "x150";
    series +=
        "      - series: '" + name + "'\n        values: '" + values + "'\n";
  }
  const auto alert = [](const char* disk, const char* verdict,
                        const char* summary) {
    return std::string("          - exp_labels:\n") +
           "              instance: h1\n              disk: " + disk +
           "\n              verdict: " + verdict +
           "\n            exp_annotations:\n              summary: \"h1 " +
           disk + ": " + summary + "\"\n";
  };
  const std::string failSummary =
      "replace the disk: kelvaro's verdict is fail "
      "(kelvaro_disk_health_reason_info says why)";
  const std::string warnSummary =
      "kelvaro's verdict is warn (kelvaro_disk_health_reason_info says why)";
  writeFile("rules_test.yml",
            "rule_files: [rules.yml]\nevaluation_interval: 1m\ntests:\n"
            "  - interval: 1m\n    input_series:\n" +
                series +
                "    alert_rule_test:\n"
                "      - eval_time: 30m\n        alertname: DiskHealthFail\n"
                "        exp_alerts:\n" +
                alert("/dev/sda", "fail", failSummary.c_str()) +
                "      - eval_time: 30m\n        alertname: DiskHealthWarn\n"
                "        exp_alerts: []\n"
                "      - eval_time: 2h\n        alertname: DiskHealthWarn\n"
                "        exp_alerts:\n" +
                alert("/dev/sdb", "warn", warnSummary.c_str()) +
                "      - eval_time: 2h\n        alertname: KelvaroRunFailed\n"
                "        exp_alerts: []\n");
  std::string said;
  for (const std::string& line :
       readAll("cd " + shellQuote(dir) +
               " && promtool test rules rules_test.yml 2>&1 || echo FAILED"))
    said += line;
  EXPECT_EQ(std::string::npos, said.find("FAILED")) << said;
}

// The files in the directory `path`, by name.
std::vector<std::string> filesIn(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

constexpr const char* kOldContent = "old content\n";

// The tools of a run on /dev/sde, which is read whole.
class OutputE2e : public MetricsE2e {
 protected:
  void SetUp() override {
    MetricsE2e::SetUp();
    writeTool("hwinfo", hwinfoLines({"/dev/sde"}));
    writeTool("smartctl", catFixture("smartctl-sde.json"));
    writeFile("ignoreDrives.conf", "");
    std::filesystem::create_directory(dir + "/out");
    writeFile("out/kelvaro.prom", kOldContent);
  }
  std::string outputFile() const { return readFile(dir + "/out/kelvaro.prom"); }
};

// Each format's output goes whole into the file, as it would have gone to
// standard output, readable by all under the usual umask; standard output
// stays empty and no other file is left.
TEST_F(OutputE2e, ReplacesTheFileWhole) {
  for (const char* format : {" --prometheus", " --json", ""}) {
    writeFile("out/kelvaro.prom", kOldContent);
    const Timed printed = timedRun(format);
    ASSERT_EQ(0, printed.result.status) << format;
    const Timed run =
        timedRun(std::string(" --output=out/kelvaro.prom") + format);
    EXPECT_EQ(0, run.result.status) << format;
    EXPECT_EQ("", run.result.out) << format;
    EXPECT_EQ(normalised(printed.result.out, printed.took, printed.startedAt,
                         printed.endedAt),
              normalised(outputFile(), run.took, run.startedAt, run.endedAt))
        << format;
    EXPECT_EQ(std::vector<std::string>{"kelvaro.prom"}, filesIn(dir + "/out"))
        << format;
    struct stat status;
    ASSERT_EQ(0, stat((dir + "/out/kelvaro.prom").c_str(), &status));
    EXPECT_EQ(0644u, status.st_mode & 07777) << format;
  }
}

// A stop replaces the file with the metrics of the stopped run; with the
// report or the JSON document, it leaves the file as it was, and its line
// goes to standard error.
// How often `text` holds `part`.
std::size_t timesIn(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + part.size()))
    ++count;
  return count;
}

TEST_F(OutputE2e, StopWritesTheStopDocumentOrLeavesTheFile) {
  const std::string here = std::filesystem::canonical(dir).string();
  std::string missing =
      toolMissingMessage("smartctl", "No such file or directory");
  missing.replace(missing.find(kWorkingDirectory),
                  std::string(kWorkingDirectory).size(), here);
  // Where the run stops: before any disk is read, and at the first disk's
  // smartctl, whose lines are held until it ends.
  const struct {
    const char* name;
    const char* tool;
    const char* body;  // null: the tool is removed
    std::string message;
  } stops[] = {
      {"hwinfo fails", "hwinfo", "exit 3\n",
       "./hwinfo ended with exit status 3"},
      {"no smartctl", "smartctl", nullptr, missing},
  };
  for (const auto& stop : stops) {
    writeTool("hwinfo", hwinfoLines({"/dev/sde"}));
    writeTool("smartctl", catFixture("smartctl-sde.json"));
    writeFile("out/kelvaro.prom", kOldContent);
    if (stop.body)
      writeTool(stop.tool, stop.body);
    else
      std::filesystem::remove(dir + "/" + stop.tool);
    const std::string line = "[ERROR] " + stop.message + "\n";
    const Result metrics = runShell("exec " + program() +
                                    " --prometheus --output=out/kelvaro.prom");
    EXPECT_EQ(1, metrics.status) << stop.name;
    EXPECT_EQ("", metrics.out) << stop.name;
    EXPECT_EQ(stopMetrics(line.substr(0, line.size() - 1)),
              normalised(outputFile(), 3600, 0, wallClock()))
        << stop.name;
    EXPECT_EQ(std::vector<std::string>{"kelvaro.prom"}, filesIn(dir + "/out"))
        << stop.name;
    EXPECT_NE(std::string::npos, errors().find(line)) << stop.name << errors();
    for (const char* format : {" --json", ""}) {
      writeFile("out/kelvaro.prom", kOldContent);
      const Result run =
          runShell("exec " + program() + format + " --output=out/kelvaro.prom");
      EXPECT_EQ(1, run.status) << stop.name << format;
      EXPECT_EQ("", run.out) << stop.name << format;
      EXPECT_EQ(kOldContent, outputFile()) << stop.name << format;
      EXPECT_EQ(std::vector<std::string>{"kelvaro.prom"}, filesIn(dir + "/out"))
          << stop.name << format;
      EXPECT_NE(std::string::npos, errors().find(line))
          << stop.name << format << errors();
      // Said once: standard output was the file, so standard error has the
      // line in its place, and no second copy of it.
      EXPECT_EQ(1u, timesIn(errors(), stop.message))
          << stop.name << format << errors();
    }
  }
}

// A document that cannot be written is a failed run, however short it is:
// none of it may wait in a buffer past the check of the write.
TEST_F(OutputE2e, FullStandardOutputFailsTheRun) {
  for (const char* format : {" --prometheus", " --json"}) {
    std::filesystem::remove(dir + "/calls.log");
    const Result run = runShell("exec " + program() + format + " >/dev/full");
    EXPECT_EQ(1, run.status) << format;
    // The whole run, up to the document.
    EXPECT_EQ(kHwinfoCall + smartctlCall("/dev/sde"), calls()) << format;
    EXPECT_EQ(
        "kelvaro: ignoreDrives.conf gives no entry, so no disk is left "
        "out\nkelvaro: write error: No space left on device\n",
        errors())
        << format;
  }
}

// Memory running out (a serial number too large to copy under the limit) is
// a stop like any other: the metrics of the stopped run replace the file,
// and with the report or the JSON document the file stays as it was, with
// the line on standard error in its place, once.
TEST_F(OutputE2e, OutOfMemoryStopsAsEveryOtherStop) {
  if (!memoryLimitsApply())
    GTEST_SKIP() << "a memory checker needs more address space than the limit";
  writeTool("smartctl", "printf '  \"serial_number\": \"'; " +
                            bytes(40'000'000, 's') + "; echo '\",'\n");
  const std::string line = "[ERROR] out of memory";
  for (const char* format : {" --prometheus", " --json", ""}) {
    writeFile("out/kelvaro.prom", kOldContent);
    const Result run = runShell("ulimit -v 100000 && exec " + program() +
                                format + " --output=out/kelvaro.prom");
    EXPECT_EQ(1, run.status) << format;
    EXPECT_EQ("", run.out) << format;
    if (std::string(format) == " --prometheus")
      EXPECT_EQ(stopMetrics(line),
                normalised(outputFile(), 3600, 0, wallClock()));
    else
      EXPECT_EQ(kOldContent, outputFile()) << format;
    EXPECT_EQ(std::vector<std::string>{"kelvaro.prom"}, filesIn(dir + "/out"))
        << format;
    EXPECT_EQ(1u, timesIn(errors(), line + "\n")) << format << errors();
    EXPECT_EQ(1u, timesIn(errors(), "out of memory")) << format << errors();
  }
}

// A file that cannot be written whole leaves the old one, and the run ends
// with status 1: on a full file system, and with no directory to write in.
TEST_F(OutputE2e, WriteErrorLeavesTheOldFile) {
  const Result missing = runShell("exec " + program() +
                                  " --prometheus --output=none/kelvaro.prom");
  EXPECT_EQ(1, missing.status);
  EXPECT_EQ("", missing.out);
  EXPECT_EQ(
      "kelvaro: cannot make a file beside \"none/kelvaro.prom\": No such file "
      "or directory\n",
      errors().substr(errors().find("kelvaro: cannot")));
  const std::string full = dir + "/full";
  std::filesystem::create_directory(full);
  if (mount("tmpfs", full.c_str(), "tmpfs", 0, "size=8k") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs: " << std::strerror(errno);
  // The old file, and then as much as the file system takes.
  writeFile("full/kelvaro.prom", kOldContent);
  runShell("cat /dev/zero > full/fill 2>/dev/null");
  for (const char* format : {" --prometheus", " --json", ""}) {
    const Result run =
        runShell("exec " + program() + format + " --output=full/kelvaro.prom");
    EXPECT_EQ(1, run.status) << format;
    EXPECT_EQ(kOldContent, readFile(full + "/kelvaro.prom")) << format;
    EXPECT_EQ((std::vector<std::string>{"fill", "kelvaro.prom"}), filesIn(full))
        << format;
    EXPECT_NE(std::string::npos,
              errors().find("kelvaro: write error: No space left on device"))
        << format << errors();
  }
  umount2(full.c_str(), MNT_DETACH);
}

// Killed while smartctl runs, the program leaves the old file as it was.
TEST_F(OutputE2e, KilledMidRunLeavesTheOldFile) {
  writeTool("smartctl",
            catFixture("smartctl-sde.json") + "kill -KILL \"$KELVARO_PID\"\n");
  const Result run =
      runShell("exec " + program() + " --prometheus --output=out/kelvaro.prom");
  EXPECT_EQ(128 + SIGKILL, run.status);
  EXPECT_EQ(kOldContent, outputFile());
}

// Ended by a signal it may handle, the program removes the file it was
// writing too: nothing is left beside the old one.
TEST_F(OutputE2e, EndedBySignalLeavesOnlyTheOldFile) {
  for (const char* signal : {"TERM", "INT", "HUP"}) {
    writeFile("out/kelvaro.prom", kOldContent);
    writeTool("smartctl", catFixture("smartctl-sde.json") + "kill -" + signal +
                              " \"$KELVARO_PID\"\nsleep 5\n");
    const Result run = runShell("exec " + program() +
                                " --prometheus --output=out/kelvaro.prom");
    EXPECT_NE(0, run.status) << signal;
    EXPECT_EQ(kOldContent, outputFile()) << signal;
    EXPECT_EQ(std::vector<std::string>{"kelvaro.prom"}, filesIn(dir + "/out"))
        << signal;
  }
}

// A free port on the loopback interface, as the kernel picks one.
int freeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (fd >= 0 &&
      bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  if (fd >= 0) close(fd);
  return port;
}

// A node_exporter started for the test, its log (standard error) to `log`,
// killed and reaped when it ends.
class Exporter {
 public:
  Exporter(const std::string& textfileDirectory, int port,
           const std::string& log) {
    const std::string directoryFlag =
        "--collector.textfile.directory=" + textfileDirectory;
    const std::string addressFlag =
        "--web.listen-address=127.0.0.1:" + std::to_string(port);
    pid = fork();
    if (pid == 0) {
      const int null = open("/dev/null", O_WRONLY);
      const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(null, STDOUT_FILENO);
      dup2(logFd, STDERR_FILENO);
      execlp("prometheus-node-exporter", "prometheus-node-exporter",
             "--collector.disable-defaults", "--collector.textfile",
             directoryFlag.c_str(), addressFlag.c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Exporter() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  Exporter(const Exporter&) = delete;
  Exporter& operator=(const Exporter&) = delete;

 private:
  pid_t pid = -1;
};

// node_exporter's textfile collector takes the file that --output writes:
// its /metrics holds kelvaro's samples, it found no error in the file, and
// it logged none while serving them. A series named twice passes the
// file's parser (and promtool's, which is the same) and is refused only as
// /metrics is gathered, in the log: here a disk listed twice and left out.
TEST_F(OutputE2e, NodeExporterServesTheMetrics) {
  if (!installed("prometheus-node-exporter"))
    GTEST_SKIP() << "prometheus-node-exporter is not installed";
  writeTool("hwinfo", hwinfoLines({"/dev/sda", "/dev/sde", "/dev/sda"}));
  writeTool("blkid", replay("$1", {{"/dev/sda", "blkid-sda.txt"}}));
  writeFile("ignoreDrives.conf", std::string("/dev/sda:") + kSdaUuid + "\n");
  const Result run =
      runShell("exec " + program() + " --prometheus --output=out/kelvaro.prom");
  ASSERT_EQ(0, run.status);
  const int port = freeLoopbackPort();
  ASSERT_NE(0, port);
  const std::string log = dir + "/node_exporter.log";
  const Exporter exporter(dir + "/out", port, log);
  const std::string fetch =
      "python3 -c 'import sys, urllib.request; sys.stdout.write("
      "urllib.request.urlopen(sys.argv[1]).read().decode())' "
      "http://127.0.0.1:" +
      std::to_string(port) + "/metrics 2>/dev/null";
  std::vector<std::string> lines;
  // node_exporter takes a moment to listen, more on a loaded machine.
  for (int attempt = 0; attempt < 200 && lines.empty(); ++attempt) {
    lines = readAll(fetch);
    if (lines.empty())
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(lines.empty()) << "node_exporter did not answer on " << port;
  std::string served;
  for (const std::string& line : lines) served += line;
  for (const std::string& sample : {
           std::string("kelvaro_disk_info{disk=\"/dev/sde\",model_family="
                       "\"Western Digital Red\",model_name=\"WDC "
                       "WD40EFRX-68N32N0\",serial_number=\"WD-WCC7K1234567\"}"
                       " 1\n"),
           std::string("kelvaro_disk_capacity_bytes{disk=\"/dev/sde\"} "
                       "4.398046511104e+12\n"),
           std::string(kCounterMetric) + "{disk=\"/dev/sde\"} 0\n",
           std::string("kelvaro_disk_left_out{disk=\"/dev/sda\","
                       "ignore_entry=\"/dev/sda\"} 1\n"),
           std::string("kelvaro_run_success 1\n"),
           std::string("node_textfile_scrape_error 0\n"),
       })
    EXPECT_NE(std::string::npos, served.find(sample))
        << "no " << sample << "in:\n"
        << served;
  // What it logs at start is at level info; a refused series is an error.
  std::istringstream logged(readFile(log));
  for (std::string line; std::getline(logged, line);)
    EXPECT_EQ(std::string::npos, line.find("level=error")) << line;
}

}  // namespace
