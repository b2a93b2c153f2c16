// SPDX-License-Identifier: GPL-2.0-or-later
#include "health.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

using Verdict = Health::Verdict;

// One row of smartctl's attribute table, as smartctl 7.3 prints it.
std::string attribute(int id, const std::string& name, bool prefailure,
                      const std::string& whenFailed, const std::string& raw,
                      int value = 100, int worst = 100, int thresh = 10) {
  // The name and raw value are pasted in as they stand. A JSON escape in the name therefore
  // reaches the parser as an escape, and the raw value must be a valid JSON number, since it
  // appears once bare and once quoted. With the defaults, value and worst are 100 against a
  // threshold of 10, so a row has nothing wrong with it unless a case says so.
  return "{\"id\": " + std::to_string(id) + ", \"name\": \"" + name +
         "\", \"value\": " + std::to_string(value) +
         ", \"worst\": " + std::to_string(worst) +
         ", \"thresh\": " + std::to_string(thresh) + ", \"when_failed\": \"" +
         whenFailed +
         "\", \"flags\": {\"value\": 51, \"string\": \"POS--K \", "
         "\"prefailure\": " +
         (prefailure ? "true" : "false") + "}, \"raw\": {\"value\": " + raw +
         ", \"string\": \"" + raw + "\"}}";
}

// Wraps ready-made rows in the object that holds smartctl's attribute table. The text spans
// several lines on purpose, so that judge() has to put a document together from more than one
// piece.
std::string attributes(const std::vector<std::string>& rows) {
  std::string table;
  // The separator goes before a row, and only once the table holds something, so one row gets no
  // comma and no list ends in one.
  for (const std::string& row : rows)
    table += (table.empty() ? "" : ",\n") + row;
  return "{\n  \"ata_smart_attributes\": {\"revision\": 16, \"table\": [\n" +
         table + "]}\n}\n";
}

// An NVMe health log with the given critical warning, media errors, share
// used and error-log entries.
std::string nvme(int criticalWarning, int mediaErrors = 0, int used = 3,
                 int errorLogEntries = 0) {
  // The temperature is fixed at 84, which lets the plain healthy log double as the hot disk case.
  // The text starts with its outer brace, and tests that add members in front rely on that: they
  // drop the first character and supply their own opening.
  return "{\"nvme_smart_health_information_log\": {\"critical_warning\": " +
         std::to_string(criticalWarning) +
         ", \"temperature\": 84, \"available_spare\": 100, "
         "\"percentage_used\": " +
         std::to_string(used) +
         ", \"media_errors\": " + std::to_string(mediaErrors) +
         ", \"num_err_log_entries\": " + std::to_string(errorLogEntries) +
         "}}\n";
}

// An ATA self-test log's standard table, newest entry first.
std::string selfTests(const std::vector<std::string>& statuses) {
  // Each status is a whole JSON object, not a word, so a caller can leave out a member such as
  // "passed". The order of the vector is the order of the table, and its first entry is the newest
  // test.
  std::string table;
  for (const std::string& status : statuses)
    table += std::string(table.empty() ? "" : ", ") +
             "{\"type\": {\"value\": 1, \"string\": \"Short offline\"}, "
             "\"status\": " +
             status + ", \"lifetime_hours\": 1200}";
  // The count stays at 1 however many rows there are, so these cases bear only on the table's
  // entries.
  return "{\"ata_smart_self_test_log\": {\"standard\": {\"revision\": 1, "
         "\"table\": [" +
         table + "], \"count\": 1}}}\n";
}
// The three statuses differ in the "passed" member: true here, false for the read failure, and
// absent for the aborted test. The absent one must not be taken for a failure.
const std::string kPassed =
    "{\"value\": 0, \"string\": \"Completed without error\", \"passed\": "
    "true}";
const std::string kReadFailure =
    "{\"value\": 121, \"string\": \"Completed: read failure\", \"passed\": "
    "false}";
const std::string kAborted = "{\"value\": 25, \"string\": \"Aborted by host\"}";

// Builds a SCSI output in which only the defect count and the three uncorrected counts vary.
std::string scsi(int defects, int read, int write, int verify) {
  // Corrected errors are always 12, also in the healthy case that expects ok without a reason, so
  // a rule that counted corrected errors would show up there.
  const auto counter = [](int errors) {
    return "{\"total_errors_corrected\": 12, \"total_uncorrected_errors\": " +
           std::to_string(errors) + "}";
  };
  return "{\"scsi_grown_defect_list\": " + std::to_string(defects) +
         ", \"scsi_error_counter_log\": {\"read\": " + counter(read) +
         ", \"write\": " + counter(write) + ", \"verify\": " + counter(verify) +
         "}}\n";
}

// Expected both for an object without any judged member and for a document whose top level is an
// array.
const std::string kNothingJudged =
    "smartctl's output holds no attribute table, self-test log, SCSI error "
    "counter or NVMe health log";

// One row of a table test: what smartctl printed and how it ended, with the verdict and the full
// list of reasons expected. The reasons are compared as a whole, so an extra, missing or reordered
// one fails the case.
struct Case {
  const char* name;
  std::string output;
  Verdict verdict;
  std::vector<std::string> reasons;
  // In order: the exit status, the signal that ended smartctl, whether it ran past the time limit,
  // and whether the disk was left in standby. Rows that omit it stand for a normal run with exit
  // status 0; an empty first member means there was no exit status.
  SmartctlEnd end = {0, {}, false, false};
};

// Runs the text through the same two steps for every caller: fill a SmartctlOutput, then judge it
// together with the way smartctl ended.
Health judge(const SmartctlEnd& end, const std::string& text) {
  SmartctlOutput output;
  // Line by line, as the reader hands smartctl's output on.
  std::istringstream lines(text);
  // getline drops the newline and the loop puts one back, so text without a final newline gains
  // one. The case cut to 40 bytes shows it: the cut falls inside a string, and the error is
  // reported at byte 41, the added newline. Empty text never enters the loop, so nothing at all is
  // added.
  for (std::string line; std::getline(lines, line);) output.add(line + "\n");
  return judgeHealth(end, output);
}

// Uses EXPECT rather than ASSERT, so one failing row does not hide the rows after it; the row's
// name is printed to tell them apart.
void expectCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const Health health = judge(c.end, c.output);
    // Comparing the names instead of the enum values makes a failure print words such as "ok" and
    // "warn".
    EXPECT_EQ(verdictName(c.verdict), verdictName(health.verdict)) << c.name;
    EXPECT_EQ(c.reasons, health.reasons) << c.name;
  }
}

// Each rule on its own gives its verdict and its one reason, with the value.
TEST(Health, EachRuleAlone) {
  // A non-zero raw value on an attribute that no rule names. It serves as the healthy disk and
  // also as the body for the exit status cases, where the status must then supply the only reason.
  const std::string fine = attribute(9, "Power_On_Hours", false, "", "1200");
  // Exit status and critical warning are bit masks. Status 20 is 16 + 4, and its reason names only
  // bit 4, as bit 2 says nothing about health. Critical warnings 1, 4, 8 and 16 set bits 0, 2, 3
  // and 4 and fail the disk, while 2 sets bit 1 and only warns. For attributes, pre-failure
  // failing now is a fail; pre-failure failed in the past and old-age failing now are warnings.
  expectCases({
      {"a healthy ATA disk", attributes({fine}), Verdict::kOk, {}},
      {"a healthy NVMe disk", nvme(0), Verdict::kOk, {}},
      {"a healthy SCSI disk", scsi(0, 0, 0, 0), Verdict::kOk, {}},
      {"status bit 3",
       attributes({fine}),
       Verdict::kFail,
       {"smartctl exit status 8 (SMART status check returned \"DISK "
        "FAILING\")"},
       {8, {}, false, false}},
      {"status bit 4 with bit 2",
       attributes({fine}),
       Verdict::kFail,
       {"smartctl exit status 20 (found prefail Attributes <= threshold)"},
       {20, {}, false, false}},
      {"pre-failure attribute failing now",
       attributes({attribute(3, "Spin_Up_Time", true, "now", "0", 20, 20, 21)}),
       Verdict::kFail,
       {"attribute 3 (Spin_Up_Time) pre-failure failing now, value 20, "
        "thresh 21"}},
      {"NVMe spare below threshold",
       nvme(1),
       Verdict::kFail,
       {"NVMe critical warning bit 0: spare below threshold"}},
      {"NVMe reliability degraded",
       nvme(4),
       Verdict::kFail,
       {"NVMe critical warning bit 2: reliability degraded"}},
      {"NVMe read-only",
       nvme(8),
       Verdict::kFail,
       {"NVMe critical warning bit 3: read-only"}},
      {"NVMe volatile memory backup failed",
       nvme(16),
       Verdict::kFail,
       {"NVMe critical warning bit 4: volatile memory backup failed"}},
      {"newest self-test failed",
       selfTests({kReadFailure, kPassed}),
       Verdict::kFail,
       {"newest self-test: Completed: read failure"}},
      {"reallocated sectors",
       attributes({attribute(5, "Reallocated_Sector_Ct", true, "", "8")}),
       Verdict::kWarn,
       {"attribute 5 (Reallocated_Sector_Ct) raw 8"}},
      {"reported uncorrectable",
       attributes({attribute(187, "Reported_Uncorrect", false, "", "2")}),
       Verdict::kWarn,
       {"attribute 187 (Reported_Uncorrect) raw 2"}},
      {"pending sectors",
       attributes({attribute(197, "Current_Pending_Sector", false, "", "878")}),
       Verdict::kWarn,
       {"attribute 197 (Current_Pending_Sector) raw 878"}},
      {"offline uncorrectable",
       attributes({attribute(198, "Offline_Uncorrectable", false, "", "1272")}),
       Verdict::kWarn,
       {"attribute 198 (Offline_Uncorrectable) raw 1272"}},
      {"SCSI grown defects",
       scsi(260, 0, 0, 0),
       Verdict::kWarn,
       {"SCSI grown defect list 260"}},
      {"SCSI uncorrected reads",
       scsi(0, 1, 0, 0),
       Verdict::kWarn,
       {"SCSI uncorrected read errors 1"}},
      {"SCSI uncorrected writes",
       scsi(0, 0, 535, 0),
       Verdict::kWarn,
       {"SCSI uncorrected write errors 535"}},
      {"SCSI uncorrected verifies",
       scsi(0, 0, 0, 3),
       Verdict::kWarn,
       {"SCSI uncorrected verify errors 3"}},
      {"NVMe media errors",
       nvme(0, 7),
       Verdict::kWarn,
       {"NVMe media errors 7"}},
      {"NVMe worn out",
       nvme(0, 0, 100),
       Verdict::kWarn,
       {"NVMe percentage used 100"}},
      {"NVMe temperature",
       nvme(2),
       Verdict::kWarn,
       {"NVMe critical warning bit 1: temperature above or below a "
        "threshold"}},
      {"pre-failure attribute failed in the past",
       attributes(
           {attribute(1, "Raw_Read_Error_Rate", true, "past", "0", 80, 5, 6)}),
       Verdict::kWarn,
       {"attribute 1 (Raw_Read_Error_Rate) pre-failure failed in the past, "
        "worst 5, thresh 6"}},
      {"old-age attribute failing now",
       attributes({attribute(194, "Temperature_Celsius", false, "now", "61", 0,
                             0, 0)}),
       Verdict::kWarn,
       {"attribute 194 (Temperature_Celsius) old-age failing now, value 0, "
        "thresh 0"}},
  });
}

// Counts that predict nothing, and members smartctl did not print, count
// toward no verdict.
TEST(Health, ExclusionsCountForNothing) {
  // Each row comes close to a rule without meeting it. The raw value 8590065666 is 2 * 2^32 + 2 *
  // 2^16 + 2, three small counts in one number, so reading it as a single count would mislead.
  // 0xe0 sets bits 5, 6 and 7 alone. The old-age attribute has a worst of 30 under a threshold of
  // 40, yet a past failure counts only for pre-failure ones. The row without flags says "now" but
  // not of which kind, and has no raw value, so neither rule applies.
  expectCases({
      {"packed command timeouts (188)",
       attributes({attribute(188, "Command_Timeout", false, "", "8590065666")}),
       Verdict::kOk,
       {}},
      {"packed read error rate (1)",
       attributes(
           {attribute(1, "Raw_Read_Error_Rate", true, "", "18446744073709")}),
       Verdict::kOk,
       {}},
      {"packed seek error rate (7) and ECC (195)",
       attributes(
           {attribute(7, "Seek_Error_Rate", true, "", "4295032833"),
            attribute(195, "Hardware_ECC_Recovered", false, "", "117440512")}),
       Verdict::kOk,
       {}},
      {"an unnamed count",
       attributes({attribute(199, "UDMA_CRC_Error_Count", false, "", "31")}),
       Verdict::kOk,
       {}},
      {"old-age attribute failed in the past",
       attributes({attribute(190, "Airflow_Temperature_Cel", false, "past",
                             "45", 55, 30, 40)}),
       Verdict::kOk,
       {}},
      {"NVMe error-log entries", nvme(0, 0, 3, 4871), Verdict::kOk, {}},
      {"NVMe bits 5 to 7", nvme(0xe0), Verdict::kOk, {}},
      {"a hot NVMe disk (84 degrees)", nvme(0), Verdict::kOk, {}},
      {"newest self-test passed after an older failure",
       selfTests({kPassed, kReadFailure}),
       Verdict::kOk,
       {}},
      {"newest self-test aborted after an older failure",
       selfTests({kAborted, kReadFailure}),
       Verdict::kOk,
       {}},
      {"no raw value, no flags",
       "{\"ata_smart_attributes\": {\"table\": [{\"id\": 5, \"name\": "
       "\"Reallocated_Sector_Ct\", \"when_failed\": \"now\"}]}}\n",
       Verdict::kOk,
       {}},
      {"status bit 2 alone", nvme(0), Verdict::kOk, {}, {4, {}, false, false}},
  });
}

// One outcome per verdict, with every rule that applies giving its reason,
// the fail ones first; and the runs that read nothing.
TEST(Health, VerdictsAndTheirReasons) {
  // Attribute 5 meets two rules at once, failing now with value 1 against threshold 5 and a
  // non-zero raw count, so it must give two reasons: one among the fail reasons, one among the
  // warnings.
  const std::string dying = attributes(
      {attribute(5, "Reallocated_Sector_Ct", true, "now", "1040", 1, 1, 5),
       attribute(197, "Current_Pending_Sector", false, "", "878"),
       attribute(198, "Offline_Uncorrectable", false, "", "1272")});
  // How smartctl ended is weighed before its output. Status 24 is 8 + 16 and names both bits in
  // one reason; those bits fail a disk even when the output is broken or holds nothing to judge.
  // Status 25 adds bit 0, which makes the run unknown despite them. The unknown rows with nvme(1)
  // carry a log that would fail by itself, to show that it is not used. Standby also exits with 2,
  // and its own flag keeps it from being reported as a device that could not be opened.
  expectCases({
      {"fail with warnings",
       dying,
       Verdict::kFail,
       {"smartctl exit status 24 (SMART status check returned \"DISK "
        "FAILING\"; found prefail Attributes <= threshold)",
        "attribute 5 (Reallocated_Sector_Ct) pre-failure failing now, value "
        "1, thresh 5",
        "attribute 5 (Reallocated_Sector_Ct) raw 1040",
        "attribute 197 (Current_Pending_Sector) raw 878",
        "attribute 198 (Offline_Uncorrectable) raw 1272"},
       {24, {}, false, false}},
      {"a passing status on a dying disk",
       attributes({attribute(5, "Reallocated_Sector_Ct", true, "", "1040"),
                   attribute(197, "Current_Pending_Sector", false, "", "878"),
                   attribute(198, "Offline_Uncorrectable", false, "", "1272")}),
       Verdict::kWarn,
       {"attribute 5 (Reallocated_Sector_Ct) raw 1040",
        "attribute 197 (Current_Pending_Sector) raw 878",
        "attribute 198 (Offline_Uncorrectable) raw 1272"}},
      {"NVMe bits 0 to 4",
       nvme(0x1f, 2),
       Verdict::kFail,
       {"NVMe critical warning bit 0: spare below threshold",
        "NVMe critical warning bit 2: reliability degraded",
        "NVMe critical warning bit 3: read-only",
        "NVMe critical warning bit 4: volatile memory backup failed",
        "NVMe critical warning bit 1: temperature above or below a threshold",
        "NVMe media errors 2"}},
      {"status bits alone, nothing judged",
       "{\"smartctl\": {\"exit_status\": 8}, \"device\": {}}\n",
       Verdict::kFail,
       {"smartctl exit status 8 (SMART status check returned \"DISK "
        "FAILING\")"},
       {8, {}, false, false}},
      {"status bits over output that does not parse",
       "{\"ata_smart_attributes\": ",
       Verdict::kFail,
       {"smartctl exit status 16 (found prefail Attributes <= threshold)"},
       {16, {}, false, false}},
      {"nothing judged",
       "{\"smartctl\": {\"exit_status\": 0}, \"model_name\": \"X\", "
       "\"smart_status\": {\"passed\": true}}\n",
       Verdict::kUnknown,
       {kNothingJudged}},
      {"not JSON",
       "{\n  \"ata_smart_attributes\": {]\n}\n",
       Verdict::kUnknown,
       {"smartctl's output does not parse as JSON (at byte 30)"}},
      {"cut short",
       nvme(0).substr(0, 40),
       Verdict::kUnknown,
       {"smartctl's output does not parse as JSON (at byte 41)"}},
      {"a number past the largest double",
       "{\"nvme_smart_health_information_log\": {\"media_errors\": 1e400}}",
       Verdict::kUnknown,
       {"smartctl's output does not parse as JSON (a number out of range)"}},
      {"empty", "", Verdict::kUnknown, {"smartctl printed nothing"}},
      {"a document that is no object",
       "[" + nvme(1) + "]",
       Verdict::kUnknown,
       {kNothingJudged}},
      {"standby under --no-wake",
       nvme(1),
       Verdict::kUnknown,
       {"the disk is in standby and was not woken"},
       {2, {}, false, true}},
      {"past the time limit",
       nvme(1),
       Verdict::kUnknown,
       {"smartctl ran past the time limit"},
       {{}, {}, true, false}},
      {"ended by a signal",
       nvme(1),
       Verdict::kUnknown,
       {"smartctl was ended by signal 9"},
       {{}, 9, false, false}},
      {"could not open the disk",
       "",
       Verdict::kUnknown,
       {"smartctl exit status 2: the device could not be opened"},
       {2, {}, false, false}},
      {"bit 0 beside the failing bits",
       nvme(1),
       Verdict::kUnknown,
       {"smartctl exit status 25: its command line did not parse"},
       {25, {}, false, false}},
      {"could not be executed",
       "",
       Verdict::kUnknown,
       {"smartctl exit status 127: smartctl could not be executed"},
       {127, {}, false, false}},
  });
}

// What smartctl printed of its own goes into a reason with every byte that
// is not printable ASCII escaped, so that no control byte reaches the
// terminal; the note joins the reasons of a disk at warn or fail.
TEST(Health, ReasonsAndNotesShowNoControlByte) {
  // The doubled backslash leaves a JSON escape in the text, so the control byte comes into being
  // only when the document is parsed. That tests the escaping of the parsed name, not of the raw
  // output.
  const Health health =
      judge({0, {}, false, false},
            attributes({attribute(5, "Bad\\u001b[2JName", true, "", "3")}));
  // The expected text holds a backslash, an x and two hex digits, not the byte itself. A name that
  // needed escaping is also put in quotes, unlike the plain names in the other tests.
  EXPECT_EQ(std::vector<std::string>{"attribute 5 (\"Bad\\x1b[2JName\") raw 3"},
            health.reasons);
  // value_or turns a missing note into "none", so its absence fails the comparison instead of
  // reading an empty optional.
  EXPECT_EQ("/dev/sdb: warn: attribute 5 (\"Bad\\x1b[2JName\") raw 3",
            healthNote("/dev/sdb", health).value_or("none"));
  // Built by hand, so the note depends on nothing but the verdict and the reasons, which are
  // joined with "; ".
  const Health failing = {Verdict::kFail, {"a", "b"}};
  EXPECT_EQ("/dev/sdb: fail: a; b",
            healthNote("/dev/sdb", failing).value_or("none"));
  // Neither ok nor unknown gives a note, and the unknown one has a reason, so it is the verdict
  // that decides.
  EXPECT_FALSE(healthNote("/dev/sdb", {Verdict::kOk, {}}));
  EXPECT_FALSE(healthNote("/dev/sdb", {Verdict::kUnknown, {"x"}}));
}

// Hostile outputs are judged within bounds: too large, too deep or too many
// values give unknown, and never stop the run.
TEST(Health, HostileOutputsStayBounded) {
  // Filled directly, since judge() builds its own output from text.
  SmartctlOutput huge;
  const std::string line(1 << 20, ' ');
  // Nine pieces of 1 MiB pass the 8 MiB limit with the last one. From then on the output reports
  // itself too large and its text is empty, so the reason must come from that state and not from
  // the empty text, which would read as smartctl having printed nothing.
  for (int i = 0; i < 9; ++i) huge.add(line);
  EXPECT_TRUE(huge.tooLarge());
  EXPECT_EQ("", huge.text());
  const Health large = judgeHealth({0, {}, false, false}, huge);
  EXPECT_EQ("unknown", verdictName(large.verdict));
  EXPECT_EQ(std::vector<std::string>{"smartctl's output is larger than 8 MiB"},
            large.reasons);

  // A document may nest 64 levels, itself counted: one nested deeper is
  // not parsed, wherever the nesting is; one just within is judged.
  const auto nested = [](int levels) {
    // Balanced arrays, so the text stays valid JSON and only its depth can be the cause of a
    // refusal.
    return std::string(levels, '[') + std::string(levels, ']');
  };
  const std::vector<std::string> tooDeep = {
      "smartctl's output nests deeper than 64 levels"};
  // The deep member lies outside anything judged, and the health log after it would fail the disk.
  // The expected reason shows that the depth limit covers the whole document, not just the members
  // that are kept. Dropping the first character of nvme(4) removes its opening brace, so its
  // members continue the object begun here.
  EXPECT_EQ(tooDeep,
            judge({0, {}, false, false},
                  "{\"x\": " + nested(1'000'000) + ", " + nvme(4).substr(1))
                .reasons);
  // The outer object is level 1 and the health log level 2, so 63 arrays reach level 65, one too
  // many.
  EXPECT_EQ(tooDeep, judge({0, {}, false, false},
                           "{\"nvme_smart_health_information_log\": {\"x\": " +
                               nested(63) + ", \"critical_warning\": 4}}")
                         .reasons);
  // With 62 arrays the depth is exactly 64. The critical warning comes after the nesting, so the
  // fail verdict also proves that reading went on past it.
  const Health within =
      judge({0, {}, false, false},
            "{\"nvme_smart_health_information_log\": {\"x\": " + nested(62) +
                ", \"critical_warning\": 4}}");
  EXPECT_EQ("fail", verdictName(within.verdict));
  // A failing status stands however deep the output nests.
  EXPECT_EQ("fail",
            verdictName(judge({8, {}, false, false}, nested(100)).verdict));

  // 30000 empty objects, well over the limit of 20000 values but only about 90 kB of text, so the
  // size limit cannot be what stops them.
  std::string entries;
  for (int i = 0; i < 30000; ++i) entries += i ? ",{}" : "{}";
  const Health crowded =
      judge({0, {}, false, false},
            "{\"ata_smart_attributes\": {\"table\": [" + entries + "]}}");
  EXPECT_EQ(std::vector<std::string>{"smartctl's output holds more than 20000 "
                                     "values in the members judged"},
            crowded.reasons);
  // The same count outside the judged members is not kept, and costs
  // nothing.
  const Health ignored = judge(
      {0, {}, false, false}, "{\"nvme_error_information_log\": {\"table\": [" +
                                 entries + "]}, " + nvme(0).substr(1));
  // An ok verdict needs the health log to have been read, and the log follows the crowded table,
  // so the table was passed over without ending the parse.
  EXPECT_EQ("ok", verdictName(ignored.verdict));
}

// Every real output of the collection, and every smartctl output recorded
// in the lab beside it, gets the verdict and the reasons its rules give, as
// an independent reading with Python's json module finds them
// (tests/health_oracle.py), with smartctl's exit status from the file.
TEST(Health, RealOutputsGetTheVerdictOfTheirRules) {
  // GTEST_SKIP returns from the test, so a machine without the collection reports a skip rather
  // than a failure.
  if (!std::filesystem::is_directory(KELVARO_CORPUS))
    GTEST_SKIP() << "no collection of real outputs at " << KELVARO_CORPUS;
  const std::string oracle =
      std::string(KELVARO_FIXTURES) + "/../health_oracle.py";
  std::vector<std::string> outputs;
  for (const auto& entry : std::filesystem::directory_iterator(KELVARO_CORPUS))
    outputs.push_back(entry.path().string());
  // This directory is optional. When it is missing, the test goes on with the collection alone.
  const std::string lab = std::string(KELVARO_CORPUS) + "/../../realtools";
  if (std::filesystem::is_directory(lab))
    for (const auto& entry : std::filesystem::directory_iterator(lab)) {
      const std::string name = entry.path().filename().string();
      // rfind with position 0 can match only at the start, so this is a prefix test. Files there
      // with another prefix or extension are left out, while every entry of the collection is
      // taken.
      if (name.rfind("smartctl-", 0) == 0 &&
          entry.path().extension() == ".json")
        outputs.push_back(entry.path().string());
    }
  int files = 0;
  for (const std::string& file : outputs) {
    // The oracle prints one item per line: the exit status, the verdict, then the reasons in
    // order, if there are any. The paths are quoted because the command is a single string.
    std::vector<std::string> lines =
        readAll("python3 " + shellQuote(oracle) + " " + shellQuote(file));
    // ASSERT, not EXPECT: the first two lines are indexed below and the reasons start at the
    // third, so going on with fewer would read past the end.
    ASSERT_GE(lines.size(), 2u) << file;
    // The lines keep their newline when read, and it must go before they are compared with names
    // and reasons that have none.
    for (std::string& line : lines)
      if (!line.empty() && line.back() == '\n') line.pop_back();
    // Binary mode hands over the file's bytes unchanged.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // Only the exit status comes from the oracle. A saved file stands for a run that ended by
    // itself, so the signal, time limit and standby members stay unset.
    const Health health =
        judge({std::stoi(lines[0]), {}, false, false}, text.str());
    EXPECT_EQ(lines[1], verdictName(health.verdict)) << file;
    // The reasons are compared in order and may be an empty list, as for a disk that is ok.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()),
              health.reasons)
        << file;
    ++files;
  }
  // Without this, an empty directory would pass with nothing checked.
  EXPECT_GT(files, 0);
}

}  // namespace
