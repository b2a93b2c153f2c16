// SPDX-License-Identifier: GPL-2.0-or-later
// End-to-end runs of the program with --json: the document it writes, read
// with a strict JSON reader and held against the text report of the same
// tools.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "test_util.h"

namespace {

#ifdef KELVARO_SPINUP
constexpr const char* kEdition = "spin-up";
constexpr const char* kCapacityMember = "capacity_text";
constexpr const char* kCounterMember = "spin_up_count";
#else
constexpr const char* kEdition = "power-cycle";
constexpr const char* kCapacityMember = "capacity_bytes";
constexpr const char* kCounterMember = "power_cycle_count";
#endif

constexpr const char* kSdeUuid = "61c43182-dac7-4e67-ae25-b3c0812e8c41";
constexpr const char* kSdfUuid = "4d4fe391-d328-468c-ba10-ad45f6f592c3";

std::string member(const std::string& name, const std::string& value) {
  return "\"" + name + "\": " + value;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string yesNo(bool value) { return value ? "true" : "false"; }

// One disk's object in the document, written by hand as the edition under
// test writes it: null for each value not given, a status of 0, no notes,
// and the verdict on a smartctl that printed nothing.
// Texts are given as they stand between the quotes, JSON escapes included,
// and numbers in digits; the capacity is given in digits, which the
// spin-up edition writes as a string.
class DiskJson {
 public:
  explicit DiskJson(std::string diskPath) : path(std::move(diskPath)) {}

  DiskJson& family(const std::string& text) { return set(familyJson, text); }
  DiskJson& model(const std::string& text) { return set(modelJson, text); }
  DiskJson& serial(const std::string& text) { return set(serialJson, text); }
  DiskJson& capacity(const std::string& digits) {
#ifdef KELVARO_SPINUP
    return set(capacityJson, digits);
#else
    capacityJson = digits;
    return *this;
#endif
  }
  DiskJson& hours(std::string digits) { return count(hoursJson, digits); }
  DiskJson& cycles(std::string digits) { return count(cyclesJson, digits); }
  DiskJson& errors(std::string digits) { return count(errorsJson, digits); }
  // smartctl's exit status, or "null".
  DiskJson& status(std::string json) { return count(statusJson, json); }
  DiskJson& note(const std::string& text) {
    notes += (notes.empty() ? "" : ", ") + quoted(text);
    return *this;
  }
  DiskJson& timedOut() {
    timedOutJson = true;
    return *this;
  }
  DiskJson& failing() {
    failingJson = true;
    return *this;
  }
  DiskJson& asleep() {
    asleepJson = true;
    return *this;
  }
  // The health verdict and its reasons, texts as between their quotes.
  DiskJson& health(const std::string& verdict,
                   const std::vector<std::string>& reasons = {}) {
    verdictJson = quoted(verdict);
    reasonsJson.clear();
    for (const std::string& reason : reasons)
      reasonsJson += (reasonsJson.empty() ? "" : ", ") + quoted(reason);
    return *this;
  }

  std::string text() const {
    return "{" + member("path", quoted(path)) + ", " +
           member("model_family", familyJson) + ", " +
           member("model_name", modelJson) + ", " +
           member("serial_number", serialJson) + ", " +
           member(kCapacityMember, capacityJson) + ", " +
           member("power_on_hours", hoursJson) + ", " +
           member(kCounterMember, cyclesJson) + ", " +
           member("error_count", errorsJson) + ", " +
           member("smartctl", "{" + member("exit_status", statusJson) + ", " +
                                  member("notes", "[" + notes + "]") + ", " +
                                  member("timed_out", yesNo(timedOutJson)) +
                                  ", " + member("failing", yesNo(failingJson)) +
                                  ", " + member("asleep", yesNo(asleepJson)) +
                                  "}") +
           ", " +
           member("health", "{" + member("verdict", verdictJson) + ", " +
                                member("reasons", "[" + reasonsJson + "]") +
                                "}") +
           "}";
  }

 private:
  DiskJson& set(std::string& json, const std::string& text) {
    json = quoted(text);
    return *this;
  }
  DiskJson& count(std::string& json, std::string digits) {
    json = std::move(digits);
    return *this;
  }

  std::string path;
  std::string familyJson = "null";
  std::string modelJson = "null";
  std::string serialJson = "null";
  std::string capacityJson = "null";
  std::string hoursJson = "null";
  std::string cyclesJson = "null";
  std::string errorsJson = "null";
  std::string statusJson = "0";
  std::string notes;
  bool timedOutJson = false;
  bool failingJson = false;
  bool asleepJson = false;
  std::string verdictJson = "\"unknown\"";
  std::string reasonsJson = "\"smartctl printed nothing\"";
};

// The document's object for a disk the ignore file left out.
std::string leftOutJson(const std::string& path, const std::string& entry,
                        const std::string& ptuuid) {
  return "{" + member("path", quoted(path)) + ", " +
         member("ignore_entry", quoted(entry)) + ", " +
         member("ptuuid", quoted(ptuuid)) + "}";
}

// The whole standard output of a run: the document around its disks and
// the disks left out, each list's objects joined with ", ".
std::string document(const std::vector<DiskJson>& disks,
                     const std::string& leftOut = "") {
  std::string list;
  for (const DiskJson& disk : disks)
    list += (list.empty() ? "" : ", ") + disk.text();
  return "{" +
         member("kelvaro", "{" + member("version", quoted(KELVARO_VERSION)) +
                               ", " + member("edition", quoted(kEdition)) +
                               "}") +
         ", " + member("disks", "[" + list + "]") + ", " +
         member("left_out", "[" + leftOut + "]") + "}\n";
}

// What the recorded smartctl output of the WD40EFRX disk (sde) holds.
DiskJson sdeJson() {
  return DiskJson("/dev/sde")
      .family("Western Digital Red")
      .model("WDC WD40EFRX-68N32N0")
      .serial("WD-WCC7K1234567")
      .capacity("4398046511104")
      .hours("1")
      .cycles("0")
      .errors("0")
      .health("ok");
}

// A SAS disk as smartctl 7.3 lays it out: its model only as
// scsi_model_name, its counter only as the start-stop count, and no
// self-test log of the ATA kind; and a status that says it is failing.
constexpr const char* kFailingSasDisk = R"sh(cat <<'JSON'
{
  "scsi_model_name": "SEAGATE ST600MP0036",
  "serial_number": "WFK0ABCD",
  "user_capacity": {
    "bytes": 600127266816
  },
  "power_on_time": {
    "hours": 42344,
    "minutes": 12
  },
  "scsi_start_stop_cycle_counter": {
    "accumulated_start_stop_cycles": 1090,
    "accumulated_load_unload_cycles": 1109
  }
}
JSON
exit 8
)sh";

// An output that holds some members and not others: an empty model name and
// zero counts are values found, which the report cannot tell from values
// missing.
constexpr const char* kSparseSmartctl = R"sh(cat <<'JSON'
{
  "model_name": "",
  "user_capacity": {
    "bytes": 0
  },
  "ata_smart_self_test_log": {
    "standard": {
      "error_count_total": 0
    }
  }
}
JSON
)sh";

// Bytes no strict reader would take, from smartctl: a surrogate, an overlong
// slash, control characters raw (C0, DEL, C1), a sequence cut short, and
// escapes that the reader keeps as written.
constexpr const char* kHostileSmartctl =
    "printf '{\\n  \"model_family\": \"A\\355\\240\\200B\\300\\257C\\001"
    "\\177\\302\\205\",\\n"
    "  \"model_name\": \"\\342\\202 tab\\there\",\\n"
    "  \"serial_number\": \"x\\\\u00e9\\\\\"q\",\\n"
    "  \"user_capacity\": {\\n    \"bytes\": 12\\n  }\\n}\\n'\n";

const std::string R = "\xef\xbf\xbd";  // U+FFFD

// The reason of an output that holds nothing the verdict judges.
constexpr const char* kNothingJudged =
    "smartctl's output holds no attribute table, self-test log, SCSI error "
    "counter or NVMe health log";

std::vector<E2eCase> scenarios() {
  const std::string sdaEntry = std::string("/dev/sda:") + kSdaUuid + "\n";
  const std::string sdaBlkid = replay("$1", {{"/dev/sda", "blkid-sda.txt"}});
  return {
      // The disk named in the ignore file is left out, and the other one
      // reported with every value its recorded output holds.
      E2eCase("TypicalRun")
          .arguments("--json")
          .hwinfo(hwinfoLines({"/dev/sda", "/dev/sde"}))
          .blkid(sdaBlkid)
          .smartctl(replay("$3", {{"/dev/sde", "smartctl-sde.json"}}))
          .ignoreFile(sdaEntry)
          .out(document({sdeJson()},
                        leftOutJson("/dev/sda", "/dev/sda", kSdaUuid)))
          .calls(kHwinfoCall + std::string("blkid [/dev/sda]\n") +
                 smartctlCall("/dev/sde"))
          .stderrIs("kelvaro: left out /dev/sda: ignoreDrives.conf names it "
                    "with the partition-table id \"" +
                    std::string(kSdaUuid) + "\"\n"),

      // /dev/sda goes by its name; the entry for /dev/sdq names no listed
      // disk, and its id takes /dev/sdf, which carries it today.
      E2eCase("LeftOutByNameAndById")
          .arguments("--json")
          .hwinfo(hwinfoLines({"/dev/sda", "/dev/sde", "/dev/sdf"}))
          .blkid(replay("$1", {{"/dev/sda", "blkid-sda.txt"},
                               {"/dev/sde", "blkid-sde.txt"},
                               {"/dev/sdf", "blkid-sdf.txt"}}))
          .smartctl(replay("$3", {{"/dev/sde", "smartctl-sde.json"}}))
          .ignoreFile(sdaEntry + "/dev/sdq:" + kSdfUuid + "\n")
          .out(document({sdeJson()},
                        leftOutJson("/dev/sda", "/dev/sda", kSdaUuid) + ", " +
                            leftOutJson("/dev/sdf", "/dev/sdq", kSdfUuid)))
          .calls(kHwinfoCall + std::string("blkid [/dev/sda]\n") +
                 "blkid [/dev/sde]\nblkid [/dev/sdf]\n" +
                 smartctlCall("/dev/sde")),

      // Two entries give sda's id under names no disk has: the first of them
      // is the entry that left it out.
      E2eCase("FirstEntryForAnIdIsTheIgnoreEntry")
          .arguments("--json")
          .hwinfo(hwinfoLines({"/dev/sda", "/dev/sdb"}))
          .blkid(sdaBlkid)
          .smartctl("")
          .ignoreFile("/dev/sdy:" + std::string(kSdaUuid) +
                      "\n/dev/sdz:" + kSdaUuid + "\n")
          .out(document({DiskJson("/dev/sdb")},
                        leftOutJson("/dev/sda", "/dev/sdy", kSdaUuid)))
          .calls(kHwinfoCall + std::string("blkid [/dev/sda]\n") +
                 "blkid [/dev/sdb]\n" + smartctlCall("/dev/sdb"))
          .stderrIs("kelvaro: left out /dev/sda: ignoreDrives.conf names "
                    "\"/dev/sdy\" with the partition-table id \"" +
                    std::string(kSdaUuid) + "\", which /dev/sda carries\n"),

      // hwinfo lists sdb twice: each record has the values and the ending
      // of its own smartctl run (the stand-in answers with a serial number
      // first, and then with nothing and status 2).
      E2eCase("DiskListedTwiceHasTheOutcomeOfEachRun")
          .arguments("--json")
          .hwinfo(hwinfoLines({"/dev/sdb", "/dev/sdb"}))
          .smartctl("if [ -e answered ]; then rm answered; exit 2; fi\n"
                    ": > answered\n"
                    "printf '  \"serial_number\": \"S1\",\\n'\n")
          .ignoreFile("")
          .out(document(
              {DiskJson("/dev/sdb")
                   .serial("S1")
                   .health("unknown", {"smartctl's output does not parse as "
                                       "JSON (at byte 18)"}),
               DiskJson("/dev/sdb")
                   .status("2")
                   .health("unknown", {"smartctl exit status 2: the device "
                                       "could not be opened"})
                   .note("/dev/sdb: smartctl exit status 2 (device open "
                         "failed, device did not return an IDENTIFY "
                         "DEVICE structure, or device is in a low-power "
                         "mode)")}))
          .calls(kHwinfoCall + smartctlCall("/dev/sdb") +
                 smartctlCall("/dev/sdb"))
          .stderrHas("kelvaro: /dev/sdb: smartctl exit status 2"),

      // A document that cannot be written is a failed run, however short:
      // nothing of it may wait in a buffer past the check.
      E2eCase("DocumentOntoAFullDeviceFails")
          .arguments("--json >/dev/full")
          .hwinfo(hwinfoLines({"/dev/sdb"}))
          .smartctl("")
          .ignoreFile("")
          .status(1)
          .calls(kHwinfoCall + smartctlCall("/dev/sdb"))
          .stderrIs(kNoEntryNote +
                    std::string("kelvaro: write error: No space left on "
                                "device\n")),

      // Members not printed are null; those printed empty or zero are not.
      // With no disk left out, left_out is empty.
      E2eCase("ValuesNotFoundAreNull")
          .arguments("--json")
          .hwinfo(hwinfoLines({"/dev/sdb"}))
          .smartctl(kSparseSmartctl)
          .out(document({DiskJson("/dev/sdb")
                             .model("")
                             .capacity("0")
                             .errors("0")
                             .health("unknown", {kNothingJudged})}))
          .calls(kHwinfoCall + smartctlCall("/dev/sdb")),

      // The SCSI disks are named by scsi_model_name, and the SAS one counted
      // by its start-stop cycles; the USB disk behind an unknown bridge
      // gives nothing but its status and smartctl's message; the failing
      // disk says so.
      E2eCase("ScsiFallbacksAndDisksSmartctlCouldNotRead")
          .arguments("--json")
          .hwinfo(hwinfoLines({"/dev/sdk", "/dev/sda", "/dev/sdaa"}))
          .smartctl("case \"$3\" in\n/dev/sdk) " +
                    catFixture("smartctl-sdk.json") + "exit 4 ;;\n/dev/sdaa) " +
                    catFixture("smartctl-sdaa.json") + "exit 1 ;;\nesac\n" +
                    kFailingSasDisk)
          .out(document(
              {DiskJson("/dev/sdk")
                   .model("QEMU QEMU HARDDISK")
                   .capacity("1073741824")
                   .status("4")
                   .note("/dev/sdk: smartctl exit status 4 (some SMART or "
                         "other ATA command to the disk failed, or there was "
                         "a checksum error in a SMART data structure)")
                   .health("unknown", {kNothingJudged}),
               DiskJson("/dev/sda")
                   .model("SEAGATE ST600MP0036")
                   .serial("WFK0ABCD")
                   .capacity("600127266816")
                   .hours("42344")
                   .cycles("1090")
                   .status("8")
                   .note("/dev/sda: warning: the disk is failing: smartctl "
                         "exit status 8 (SMART status check returned "
                         "\\\"DISK FAILING\\\")")
                   .note("/dev/sda: fail: smartctl exit status 8 (SMART "
                         "status check returned \\\"DISK FAILING\\\")")
                   .failing()
                   .health("fail", {"smartctl exit status 8 (SMART status "
                                    "check returned \\\"DISK FAILING\\\")"}),
               DiskJson("/dev/sdaa")
                   .status("1")
                   .note("/dev/sdaa: smartctl exit status 1 (command line did "
                         "not parse): \\\"/dev/sdaa: Unknown USB bridge "
                         "[0x46f4:0x0001 (0x000)]\\\"")
                   .health("unknown", {"smartctl exit status 1: its command "
                                       "line did not parse"})}))
          .calls(kHwinfoCall + smartctlCall("/dev/sdk") +
                 smartctlCall("/dev/sda") + smartctlCall("/dev/sdaa")),

      // A smartctl past the time limit gives no values and no status, and
      // nor does one ended by a signal.
      E2eCase("TimedOutAndSignalledSmartctlHaveNoStatus")
          .arguments("--json --timeout=2")
          .timeLimit(8)
          .hwinfo(hwinfoLines({"/dev/sda", "/dev/sdb"}))
          .smartctl("printf '{\\n  \"model_name\": \"M\",\\n'\n"
                    "if [ \"$3\" = /dev/sda ]; then sleep 600; fi\n"
                    "kill -KILL $$\n")
          .out(document(
              {DiskJson("/dev/sda")
                   .status("null")
                   .note("/dev/sda: smartctl ran past the time limit "
                         "of 2 s and was ended; the disk's values "
                         "are left out")
                   .timedOut()
                   .health("unknown", {"smartctl ran past the time limit"}),
               DiskJson("/dev/sdb")
                   .status("null")
                   .note("/dev/sdb: smartctl was ended by signal 9; "
                         "the disk's values are left out")
                   .health("unknown", {"smartctl was ended by signal 9"})}))
          .calls(kHwinfoCall + smartctlCall("/dev/sda") +
                 smartctlCall("/dev/sdb")),

      // Bits 3 and 4 say the disk is failing only from a smartctl that read
      // it: not beside bit 0, and not in a status of the system's (127, from
      // a wrapper whose smartctl is gone).
      E2eCase("FailingOnlyFromASmartctlThatReadTheDisk")
          .arguments("--json")
          .hwinfo(hwinfoLines({"/dev/sda", "/dev/sdb", "/dev/sdc"}))
          .smartctl("case \"$3\" in\n"
                    "/dev/sda) exec ./smartctl.real \"$@\" 2>/dev/null ;;\n"
                    "/dev/sdb) exit 9 ;;\n"
                    "/dev/sdc) exit 24 ;;\nesac\n")
          .out(document(
              {DiskJson("/dev/sda")
                   .status("127")
                   .note("/dev/sda: smartctl exit status 127 (not smartctl's "
                         "own status: the tool could not be executed)")
                   .health("unknown", {"smartctl exit status 127: smartctl "
                                       "could not be executed"}),
               DiskJson("/dev/sdb")
                   .status("9")
                   .note("/dev/sdb: smartctl exit status 9 (command line did "
                         "not parse)")
                   .health("unknown", {"smartctl exit status 9: its command "
                                       "line did not parse"}),
               DiskJson("/dev/sdc")
                   .status("24")
                   .note("/dev/sdc: warning: the disk is failing: smartctl "
                         "exit status 24 (SMART status check returned "
                         "\\\"DISK FAILING\\\"; found prefail Attributes <= "
                         "threshold)")
                   .note("/dev/sdc: fail: smartctl exit status 24 (SMART "
                         "status check returned \\\"DISK FAILING\\\"; found "
                         "prefail Attributes <= threshold)")
                   .failing()
                   .health("fail",
                           {"smartctl exit status 24 (SMART status "
                            "check returned \\\"DISK FAILING\\\"; "
                            "found prefail Attributes <= threshold)"})}))
          .calls(kHwinfoCall + smartctlCall("/dev/sda") +
                 smartctlCall("/dev/sdb") + smartctlCall("/dev/sdc")),

      // The uuid check stops the run: no document, the error line on
      // standard error.
      E2eCase("EarlyStopWritesNoDocument")
          .arguments("--json")
          .hwinfo(hwinfoLines({"/dev/sda", "/dev/sde"}))
          .blkid(sdaBlkid)
          .smartctl("")
          .ignoreFile("/dev/sda:" + std::string(kSdeUuid) + "\n")
          .status(1)
          .calls(kHwinfoCall + std::string("blkid [/dev/sda]\n"))
          .stderrHas(
              "[ERROR] different uuid found than in ignore file:/dev/sda\n"),

      // A tool missing stops the run before anything is read.
      E2eCase("MissingToolWritesNoDocument")
          .arguments("--json")
          .status(1)
          .stderrHas(toolMissing("hwinfo", "No such file or directory")),

      // Whatever bytes hwinfo and smartctl print, the document is strict
      // UTF-8: each byte outside a well-formed sequence is U+FFFD, and the
      // control characters are escaped.
      // The disk left out has an invalid byte in its name, and an id cut
      // short.
      E2eCase("HostileBytesGiveStrictUtf8")
          .arguments("--json")
          .hwinfo("printf '  /dev/sd\\376 x\\n"
                  "  /dev/sd\\377\\303\\251\\033[0m\\001 x\\n'\n")
          .blkid("printf '%s: PTUUID=\"\\303(\" PTTYPE=\"gpt\"\\n' \"$1\"\n")
          .ignoreFile("/dev/sd\376:\303(\n")
          .smartctl(kHostileSmartctl)
          .out(
              document({DiskJson("/dev/sd" + R + "\xc3\xa9\\u001b[0m\\u0001")
                            .family("A" + R + R + R + "B" + R + R +
                                    "C\\u0001\\u007f\\u0085")
                            .model(R + R + " tab\\there")
                            .serial("x\\\\u00e9\\\"q")
                            .capacity("12")
                            .health("unknown", {"smartctl's output does not "
                                                "parse as JSON (at byte 24)"})},
                       leftOutJson("/dev/sd" + R, "/dev/sd" + R, R + "(")))
          .calls(kHwinfoCall + std::string("blkid [/dev/sd\376]\n") +
                 smartctlCall("/dev/sd\377\303\251\033[0m\001")),
  };
}

// Runs each case as the E2e fixture does, and then, on the same tools, the
// program with --json once more and without it: a strict reader must take
// the document, and find in it the values the report shows.
class JsonE2eRun : public E2eRun {
 protected:
  void expectValuesOfTheReport() {
    // The limit of the row whose smartctl hangs, harmless to the others.
    const std::string limit = " --timeout=2";
    const Result json = runShell("exec " + program() + " --json" + limit);
    if (json.status != 0) return;  // a run that stops has no document
    const Result text = runShell("exec " + program() + limit);
    ASSERT_EQ(0, text.status);
    writeFile("document.json", json.out);
    writeFile("report.txt", text.out);
    const auto lines =
        readAll("python3 " + shellQuote(fixture("../json_check.py")) +
                " report " + shellQuote(dir + "/document.json") + " " +
                shellQuote(dir + "/report.txt") + " " + kEdition + " 2>&1");
    for (const std::string& line : lines) ADD_FAILURE() << line;
  }
};

TEST_P(JsonE2eRun, WritesTheDocumentOfTheReport) {
  runCase(GetParam());
  if (!HasFailure()) expectValuesOfTheReport();
}

INSTANTIATE_TEST_SUITE_P(Runs, JsonE2eRun, testing::ValuesIn(scenarios()),
                         testing::PrintToStringParamName());

// Every leaf of `document`, as json_check.py leaves prints it, by its path;
// the reasons, under "", when the document is not strict JSON.
std::map<std::string, std::string> leavesOf(const std::string& dir,
                                            const std::string& document) {
  const std::string file = dir + "/document.json";
  std::ofstream(file, std::ios::binary) << document;
  std::map<std::string, std::string> leaves;
  for (std::string line :
       readAll("python3 " + shellQuote(fixture("../json_check.py")) +
               " leaves " + shellQuote(file) + " 2>&1")) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    const std::size_t blank = line.find(' ');
    if (line.compare(0, blank, "not") == 0 || blank == std::string::npos)
      leaves[""] += line;
    else
      leaves[line.substr(0, blank)] = line.substr(blank + 1);
  }
  std::filesystem::remove(file);
  return leaves;
}

// For each real smartctl output kept by other projects, the document holds
// what Python's JSON parser finds for each value (tests/json_fields.py), and
// null where it finds nothing. Skipped when the collection is not there.
TEST_F(E2e, DocumentMatchesJsonOfRealOutputs) {
  const std::vector<std::string> files = replayCorpus();
  if (files.empty())
    GTEST_SKIP() << "no collection of real outputs at " << KELVARO_CORPUS;
  const std::string parser = fixture("../json_fields.py");
  // The members in json_fields.py's order, and whether each is text.
  const struct {
    const char* name;
    bool text;
  } members[] = {
      {"model_family", true},  {"model_name", true},
      {"serial_number", true},
#ifdef KELVARO_SPINUP
      {kCapacityMember, true},
#else
      {kCapacityMember, false},
#endif
      {"error_count", false},  {"power_on_hours", false},
      {kCounterMember, false},
  };
  for (const std::string& file : files) {
    const auto values =
        readAll("python3 " + shellQuote(parser) + " " + shellQuote(file));
    ASSERT_EQ(7u, values.size()) << file;
    const Result result = runShell("export KELVARO_SAMPLE=" + shellQuote(file) +
                                   " && exec " + program() + " --json");
    ASSERT_EQ(0, result.status) << file;
    auto leaves = leavesOf(dir, result.out);
    ASSERT_EQ("", leaves[""]) << file;
    EXPECT_EQ("\"/dev/sda", leaves["disks.0.path"]) << file;
    for (std::size_t i = 0; i < values.size(); ++i) {
      std::string value = values[i].substr(0, values[i].size() - 1);
      const std::string& got =
          leaves[std::string("disks.0.") + members[i].name];
      const std::string quote = members[i].text ? "\"" : "";
      // A value found only outside its place may be any of those listed.
      for (const std::string& one : anyOfTheseValues(values[i]))
        if (quote + one == got) value = one;
      // Python prints nothing for a member not there, and for empty text.
      if (value.empty() && got == "null") continue;
      EXPECT_EQ(quote + value, got) << file << ": " << members[i].name;
    }
  }
}

// For each real smartctl output kept by other projects, replayed with the
// exit status it records, the document's health verdict and reasons are
// those an independent reading of the rules with Python's json module gives
// (tests/health_oracle.py). Skipped when the collection is not there.
TEST_F(E2e, HealthOfRealOutputsIsTheOnesRulesGive) {
  const std::vector<std::string> files = replayCorpus();
  if (files.empty())
    GTEST_SKIP() << "no collection of real outputs at " << KELVARO_CORPUS;
  writeTool("smartctl", "cat \"$KELVARO_SAMPLE\"\nexit \"$KELVARO_STATUS\"\n");
  const std::string oracle = fixture("../health_oracle.py");
  const std::string health =
      "import json, sys\n"
      "h = json.load(sys.stdin)['disks'][0]['health']\n"
      "print(h['verdict'])\n"
      "for r in h['reasons']: print(r)\n";
  for (const std::string& file : files) {
    std::vector<std::string> expected =
        readAll("python3 " + shellQuote(oracle) + " " + shellQuote(file));
    ASSERT_GE(expected.size(), 2u) << file;
    const std::string status = expected[0].substr(0, expected[0].size() - 1);
    expected.erase(expected.begin());
    const Result result = runShell("export KELVARO_SAMPLE=" + shellQuote(file) +
                                   " KELVARO_STATUS=" + status + " && exec " +
                                   program() + " --json");
    ASSERT_EQ(0, result.status) << file;
    writeFile("document.json", result.out);
    EXPECT_EQ(expected, readAll("python3 -c " + shellQuote(health) + " < " +
                                shellQuote(dir + "/document.json")))
        << file;
    std::filesystem::remove(dir + "/document.json");
  }
}

}  // namespace
