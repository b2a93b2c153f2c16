// SPDX-License-Identifier: GPL-2.0-or-later
#include "smart.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "edition.h"
#include "fields.h"
#include "member_text.h"
#include "smartctl_status.h"
#include "test_util.h"

// The key carries its opening quote, colon and blank, so a longer name that merely ends alike,
// such as "lifetime_hours", is no match, and neither is a colon without the blank. White space at
// the line's end goes first, then one comma and nothing more: ",," leaves ",", and "5 ," leaves "5
// " with its blank.
TEST(MemberValue, TakesWhatFollowsTheKeyOnItsLine) {
  const struct {
    const char* line;
    const char* key;
    bool found;
    const char* value;
  } cases[] = {
      {"    \"bytes\": 12\n", "\"bytes\": ", true, "12"},
      {"    \"hours\": 345,\n", "\"hours\": ", true, "345"},
      {"      \"error_count_total\": 12\n", "\"error_count_total\": ", true,
       "12"},
      {"  \"serial_number\": \"X\"", "\"serial_number\": ", true, "\"X\""},
      {"  \"model_name\": \"A\",\r\n", "\"model_name\": ", true, "\"A\""},
      {"  \"model_name\": \"A\" \t\n", "\"model_name\": ", true, "\"A\""},
      {"\"hours\": ", "\"hours\": ", true, ""},
      {"\"hours\": ,,\n", "\"hours\": ", true, ","},
      {"\"hours\": 5 ,\n", "\"hours\": ", true, "5 "},
      {"\"hours\":5\n", "\"hours\": ", false, ""},
      {"\"lifetime_hours\": 4660\n", "\"hours\": ", false, ""},
      {"  \"power_on_hours\": 9,\n", "\"hours\": ", false, ""},
      {"  \"scsi_model_name\": \"Q\",\n", "\"model_name\": ", false, ""},
      {"\n", "\"bytes\": ", false, ""},
      {"", "\"bytes\": ", false, ""},
  };
  for (const auto& c : cases) {
    // Each row starts with an empty string, so that a value left by the row before cannot pass for
    // this row's.
    std::string value;
    EXPECT_EQ(c.found, memberValue(c.line, c.key, value)) << c.line;
    // What memberValue leaves in its output argument when the key is missing is not pinned down
    // here; a caller goes by the returned bool.
    if (c.found) {
      EXPECT_EQ(c.value, value) << c.line;
    }
  }
}

TEST(UnquoteText, DropsQuotesAndDecodesOnlyHarmlessEscapes) {
  const struct {
    const char* value;
    const char* text;
  } cases[] = {
      {"\"Western Digital Red\"", "Western Digital Red"},
      {"\"\"", ""},
      {"\"Toshiba 3.5\\\" MG03ACAxxx(Y) Enterprise HDD\"",
       "Toshiba 3.5\" MG03ACAxxx(Y) Enterprise HDD"},
      {"\"a\\\\b\"", "a\\b"},
      {"\"a\\/b\"", "a/b"},
      {"\"a\\\\\\\"b\"", "a\\\"b"},
      {"\"tab\\there\"", "tab\\there"},
      {"\"bell\\u0007\"", "bell\\u0007"},
      {"\"trailing\\\"", "trailing\\"},
      {"\"", "\""},
      {"null", "null"},
      {"\"open", "\"open"},
      {"close\"", "close\""},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.text, unquoteText(c.value)) << c.value;
}

// Leading white space and one plus sign are passed over, the digits are read up to the first other
// character, and the result is held at the caller's maximum. No digits, or a minus sign, give 0.
// With a maximum of 4294967295, both "4294967295" and "4294967296" give 4294967295, so a count at
// the maximum may stand for a larger one.
TEST(LeadingCount, ReadsLeadingDigitsAndSaturates) {
  constexpr std::uint64_t k64 = std::numeric_limits<std::uint64_t>::max();
  constexpr std::uint64_t k32 = std::numeric_limits<std::uint32_t>::max();
  const struct {
    const char* text;
    // The maximum is an argument because the slots differ in range: the last clamping row stops at
    // 2147483647, well inside 32 bits.
    std::uint64_t max;
    std::uint64_t count;
  } cases[] = {
      {"4398046511104", k64, 4398046511104u},
      {"18446744073709551614", k64, k64 - 1},
      {"18446744073709551615", k64, k64},
      {"18446744073709551616", k64, k64},
      {"99999999999999999999999", k64, k64},
      {"4294967294", k32, k32 - 1},
      {"4294967295", k32, k32},
      {"4294967296", k32, k32},
      {"2147483648", 2147483647, 2147483647},
      {"345", k32, 345},
      {"  \t12", k32, 12},
      {"+7", k32, 7},
      {"-7", k32, 0},
      {"-0", k32, 0},
      {"12abc", k32, 12},
      {"007", k32, 7},
      {"abc", k32, 0},
      {"", k32, 0},
      {"+", k32, 0},
      {"\"1\"", k32, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.count, leadingCount(c.text, c.max)) << c.text;
}

namespace {

// The tag comes from the field table and includes the bar that opens the value, which is why the
// expected text below goes straight on with "4169|".
const std::string kCounterTag(fieldRow(Field::kCounter).tag);
// The counter has a different name in each edition, and the macro picks one of the two. Tests go
// through this function and parseCounter, so that one expectation serves both editions; the two
// must list their names in the same order.
std::uint32_t counterSlot() {
  return SMART::KELVARO_COUNTER_NAME(powerCycle, spinUpCount);
}
void parseCounter(const std::string& line) {
  SMART::KELVARO_COUNTER_NAME(parsePowerCycle, parseSpinUpCount)(line);
}
// A capacity printed as `bytes` in decimal, as the edition keeps it.
template <typename Capacity = Drive::Capacity>
Capacity asCapacity(std::uint64_t bytes) {
  // The choice must be made at compile time, as a number cannot be returned as a std::string. An
  // untaken "if constexpr" branch is dropped only inside a template, which is why Capacity is a
  // template parameter although callers leave it at its default.
  if constexpr (std::is_same_v<Capacity, std::string>)
    return std::to_string(bytes);
  else
    return bytes;
}

// Feeds lines to every extractor in the reader's order, as it does for each
// line of smartctl's output, and returns what they print.
std::string extract(const std::vector<std::string>& lines) {
  // Slots are not cleared here: they live in SMART and outlast the call, so a test calls
  // clearSlots first, or leaves it out to carry on with the same disk.
  CoutCapture out;
  // Lines are the outer loop, so the output follows the order of the lines first and that of the
  // extractors only within one line. An extractor that matches does not keep the line from those
  // after it.
  for (const std::string& line : lines) {
    SMART::parseModelFamily(line);
    SMART::parseModelName(line);
    SMART::parseSerial(line);
    SMART::parseCapacity(line);
    SMART::parseErrorCount(line);
    SMART::parsePowerOnHours(line);
    parseCounter(line);
  }
  return out.text();
}

}  // namespace

TEST(SmartExtractors, PrintTaggedValuesAndFillSlots) {
  // The slots are shared by all tests in the process and the first value stays in them, so without
  // this an earlier test's values would win over the ones fed here.
  SMART::clearSlots();
  const std::string printed = extract({
      "  \"model_family\": \"Western Digital Red\",\n",
      "  \"model_name\": \"WDC WD40EFRX-68N32N0\",\n",
      "  \"serial_number\": \"WD-WCC7K1234567\",\n",
      "    \"bytes\": 12\n",
      "    \"hours\": 345,\n",
      "  \"power_cycle_count\": 4169,\n",
      "      \"error_count_total\": 12\n",
      "  \"json_format_version\": [\n",
  });
  // The counter is printed before ErrorCount because its line comes first in the input, though
  // extract calls parseErrorCount before parseCounter. The last input line holds no key and leaves
  // no trace.
  EXPECT_EQ(
      "ModelFamily |Western Digital Red|\n"
      "ModelName |WDC WD40EFRX-68N32N0|\n"
      "Serial |WD-WCC7K1234567|\n"
      "Capacity |12|\n"
      "PowerOnHours |345|\n" +
          kCounterTag + "4169|\nErrorCount |12|\n",
      printed);
  EXPECT_EQ("Western Digital Red", SMART::modelFamily);
  EXPECT_EQ("WDC WD40EFRX-68N32N0", SMART::modelName);
  EXPECT_EQ("WD-WCC7K1234567", SMART::serial);
  // The capacity slot is text in one edition and a number in the other; asCapacity gives the
  // expected value the slot's own type.
  EXPECT_EQ(asCapacity(12), SMART::capacity);
  EXPECT_EQ(345u, SMART::powerOnHours);
  EXPECT_EQ(4169u, counterSlot());
  EXPECT_EQ(12u, SMART::errorCount);
}

TEST(SmartExtractors, FirstOccurrenceFillsEveryOnePrints) {
  SMART::clearSlots();
  const std::string printed = extract({
      "  \"model_family\": \"\",\n",
      "  \"model_family\": \"later\",\n",
      "    \"hours\": 17,\n",
      "    \"minutes\": 3\n",
      "          \"hours\": 4660\n",
      "      \"error_count_total\": -3,\n",
      "      \"error_count_total\": 5,\n",
  });
  // Printing repeats the text as it stood, "-3" included, while the slot takes the number made of
  // it.
  EXPECT_EQ(
      "ModelFamily ||\nModelFamily |later|\nPowerOnHours |17|\n"
      "PowerOnHours |4660|\nErrorCount |-3|\nErrorCount |5|\n",
      printed);
  // An empty value counts as seen: "later" must not replace it. Whether a slot is filled therefore
  // cannot be told from its being empty.
  EXPECT_EQ("", SMART::modelFamily);
  EXPECT_EQ(17u, SMART::powerOnHours);
  // The first count, "-3", reads as 0 and fills the slot, so the 5 on the next line comes too
  // late.
  EXPECT_EQ(0u, SMART::errorCount);
}

// NVMe output gives each namespace's capacity, size and use in "bytes"
// before user_capacity, and output with sorted keys gives the capacity
// (which a thinly provisioned namespace has smaller than its size) first:
// the slot holds user_capacity's bytes, and each line still prints.
TEST(SmartParseLine, CapacityIsUserCapacitysBytes) {
  // Four lines here hold "bytes" in the same form, and only the object around them tells them
  // apart. "nvme_total_capacity" matches no key and prints nothing.
  const std::vector<std::string> sorted = {
      "\t\"nvme_namespaces\": [\n",
      "\t\t{\n",
      "\t\t\t\"capacity\": {\n",
      "\t\t\t\t\"blocks\": 100,\n",
      "\t\t\t\t\"bytes\": 51200\n",
      "\t\t\t},\n",
      "\t\t\t\"size\": {\n",
      "\t\t\t\t\"bytes\": 102400\n",
      "\t\t\t}\n",
      "\t\t}\n",
      "\t],\n",
      "\t\"nvme_total_capacity\": 250059350016,\n",
      "\t\"user_capacity\": {\n",
      "\t\t\"blocks\": 200,\n",
      "\t\t\"bytes\": 102400\n",
      "\t},\n",
      "\t\"zzz\": {\n",
      "\t\t\"bytes\": 7\n",
      "\t}\n",
  };
  SMART::clearSlots();
  CoutCapture out;
  // The lines that open objects have to be fed in too, since the line "user_capacity" stands on is
  // not the one with its bytes.
  for (const std::string& line : sorted) SMART::parseLine(line);
  EXPECT_EQ(
      "Capacity |51200|\nCapacity |102400|\nCapacity |102400|\n"
      "Capacity |7|\n",
      out.text());
  // Keeping the first value would give 51200, and keeping the last would give 7. The bytes of
  // user_capacity replace what came before them and are not replaced by what follows.
  EXPECT_EQ(asCapacity(102400), SMART::capacity);
  // Without user_capacity, the first "bytes" stands, as before; and the
  // next disk starts afresh.
  SMART::clearSlots();
  // The first six lines end with the brace that closes the namespace's "capacity", so they hold a
  // single "bytes" line, 51200. It can fill the slot only if clearSlots has also forgotten that
  // user_capacity was seen in the round before.
  for (std::size_t i = 0; i < 6; ++i) SMART::parseLine(sorted[i]);
  EXPECT_EQ(asCapacity(51200), SMART::capacity);
}

TEST(SmartExtractors, ClearSlotsStartsTheNextDiskAfresh) {
  SMART::clearSlots();
  extract({"  \"serial_number\": \"A\",\n", "    \"hours\": 9\n"});
  SMART::clearSlots();
  EXPECT_EQ("", SMART::serial);
  EXPECT_EQ(0u, SMART::powerOnHours);
  // The second disk gives no hours, so the 9 of the first must not show through. That "B" gets in
  // shows that clearing also lifts the rule that the first value stays; emptying the text alone
  // would not do.
  extract({"  \"serial_number\": \"B\",\n"});
  EXPECT_EQ("B", SMART::serial);
  EXPECT_EQ(0u, SMART::powerOnHours);
}

TEST(SmartExtractors, OutOfRangeNumbersAreClamped) {
  SMART::clearSlots();
  // Each number lies outside its slot's range: the bytes exceed 64 bits, the hours are one past 32
  // bits, the cycles are negative and the errors are one past 2147483647. What extract prints is
  // of no interest here.
  extract({"    \"bytes\": 99999999999999999999\n",
           "    \"hours\": 4294967296\n", "  \"power_cycle_count\": -1,\n",
           "      \"error_count_total\": 2147483648,\n"});
#ifdef KELVARO_SPINUP
  // This edition keeps the capacity as text, so there is no range to exceed and the digits survive
  // whole.
  EXPECT_EQ("99999999999999999999", SMART::capacity);
#else
  EXPECT_EQ(std::numeric_limits<std::uint64_t>::max(), SMART::capacity);
#endif
  EXPECT_EQ(4294967295u, SMART::powerOnHours);
  EXPECT_EQ(0u, counterSlot());
  // The error count stops at 2147483647, half the range of the hours, although both are compared
  // as unsigned numbers.
  EXPECT_EQ(2147483647u, SMART::errorCount);
}

TEST(SmartExtractors, LinesWithoutKeysPrintNothing) {
  SMART::clearSlots();
  // Near misses: a key that is only the tail of a longer name, a colon without its blank, and
  // upper case. The empty string stands for a line without even a newline.
  EXPECT_EQ("", extract({"{\n", "  \"scsi_vendor\": \"X\",\n",
                         "      \"lifetime_hours\": 4660\n", "\n", "",
                         "\"bytes\":1\n", "\"BYTES\": 1\n",
                         "  \"power_on_hours\": 9,\n"}));
  EXPECT_EQ("", SMART::modelName);
  EXPECT_EQ(0u, SMART::powerOnHours);
}

// SCSI disks name the model and count cycles under other members. Such a
// member fills the slot silently, only while the usual member has not been
// seen, wherever that one comes.
TEST(SmartExtractors, FallbackFillsOnlyWhatTheUsualMemberDoesNot) {
  const std::string kScsiName =
      "  \"scsi_model_name\": \"SEAGATE ST600MM0006\",\n";
  const std::string kName = "  \"model_name\": \"ST600\",\n";
  const std::string kEmptyName = "  \"model_name\": \"\",\n";
  const std::string kStartStop = "    \"accumulated_start_stop_cycles\": 45,\n";
  const std::string kCycles = "  \"power_cycle_count\": 7,\n";
  // A usual member overrides a fallback whether it comes before or after, even when its value is
  // empty: after the SCSI name, an empty "model_name" leaves the slot empty. Among fallbacks the
  // first one counts. Rows with fallbacks alone expect no output, since a fallback is not printed.
  const struct {
    const char* name;
    std::vector<std::string> lines;
    std::string printed;  // as the power-cycle edition prints it
    std::string modelName;
    std::uint32_t counter;
  } cases[] = {
      {"fallbacks alone",
       {kScsiName, kStartStop},
       "",
       "SEAGATE ST600MM0006",
       45},
      {"usual members after the fallbacks",
       {kScsiName, kStartStop, kName, kCycles},
       "ModelName |ST600|\nPowerCycle |7|\n",
       "ST600",
       7},
      {"usual members before the fallbacks",
       {kName, kCycles, kScsiName, kStartStop},
       "ModelName |ST600|\nPowerCycle |7|\n",
       "ST600",
       7},
      {"an empty usual member still wins",
       {kScsiName, kEmptyName},
       "ModelName ||\n",
       "",
       0},
      {"the first fallback counts",
       {"  \"scsi_model_name\": \"A\",\n", "  \"scsi_model_name\": \"B\",\n",
        "  \"accumulated_start_stop_cycles\": 1,\n",
        "  \"accumulated_start_stop_cycles\": 2\n"},
       "",
       "A",
       1},
      {"a fallback between two usual members",
       {kCycles, kStartStop, "  \"power_cycle_count\": 9,\n"},
       "PowerCycle |7|\nPowerCycle |9|\n",
       "",
       7},
      {"the fallback count read as the others are",
       {"  \"accumulated_start_stop_cycles\": 4294967296\n"},
       "",
       "",
       4294967295u},
      {"a negative fallback count",
       {"\"accumulated_start_stop_cycles\": -5,\n"},
       "",
       "",
       0},
      {"text escapes decoded",
       {"\"scsi_model_name\": \"A\\\"B\"\n"},
       "",
       "A\"B",
       0},
      {"no blank after the colon", {"\"scsi_model_name\":\"Q\",\n"}, "", "", 0},
  };
  for (const auto& c : cases) {
    SMART::clearSlots();
    // This call also fills the slots, so it has to come before the two checks below. Both sides
    // get a leading newline, so that each line forEdition is given, the first included, follows
    // one.
    EXPECT_EQ(forEdition("\n" + c.printed), "\n" + extract(c.lines)) << c.name;
    EXPECT_EQ(c.modelName, SMART::modelName) << c.name;
    EXPECT_EQ(c.counter, counterSlot()) << c.name;
  }
  SMART::clearSlots();
  EXPECT_EQ("", SMART::modelName);
  EXPECT_EQ(0u, counterSlot());
}

namespace {

// The lines of a file as the reader is handed them, newline kept.
std::vector<std::string> linesOf(const std::string& path) {
  const std::string text = readFile(path);
  std::vector<std::string> lines;
  // A file that ends in a newline yields no empty line after it, because start has then reached
  // the size. An empty file yields no lines.
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    // The end is one past the newline, which keeps the newline on its line and makes it the next
    // start. A last line without one runs to the end of the text: "a\nb" gives "a\n" and "b".
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

}  // namespace

// parseLine passes over a line at once unless it holds one of the keys,
// wherever in the line it stands.
TEST(HoldsMemberKey, FindsAKeyWhereverItStands) {
  // Enough blanks to put the key at column 200, far beyond the indentation of the other rows, so
  // that a search that gives up early would miss it.
  const std::string pad(200, ' ');
  // The first nine rows are the seven usual keys and the two fallbacks. Matching goes by
  // characters and not by JSON structure, so a key right after an escaped quote counts as well. A
  // key missed here would cost a disk its value, since parseLine drops the line without asking the
  // extractors.
  const struct {
    std::string line;
    bool holds;
  } cases[] = {
      {"  \"model_family\": \"F\",\n", true},
      {"  \"model_name\": \"M\",\n", true},
      {"  \"scsi_model_name\": \"S\",\n", true},
      {"  \"serial_number\": \"S\",\n", true},
      {"    \"bytes\": 12\n", true},
      {"      \"error_count_total\": 0,\n", true},
      {"    \"hours\": 345,\n", true},
      {"  \"power_cycle_count\": 7,\n", true},
      {"    \"accumulated_start_stop_cycles\": 45,\n", true},
      {"\"hours\": ", true},
      {"{\"x\": 1, \"y\": 2, \"bytes\": 8}\n", true},
      {pad + "\"serial_number\": \"late\",\n", true},
      {"\"a\": \"b: c\", \"hours\": 1\n", true},
      {"\"a\\\"hours\": 1\n", true},
      {"\"\": \"hours\": 1\n", true},
      {"  \"lifetime_hours\": 4660,\n", false},
      {"  \"power_on_hours\": 9,\n", false},
      {"  \"gigabytes\": 1, \"scsi_bytes\": 2\n", false},
      {"  \"hours\":5\n", false},
      {"  \"hours\" : 5\n", false},
      {"  hours\": 5\n", false},
      {"  \"HOURS\": 5\n", false},
      {"  \"model_names\": \"x\",\n", false},
      {"  \"odel_name\": \"x\",\n", false},
      {"  \"string\": \"model_name: x\",\n", false},
      {"  \"x\": \"\\\"hours\\\"\",\n", false},
      {"{\n", false},
      {":\": ", false},
      {"\n", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.holds, holdsMemberKey(c.line)) << c.line;
}

// parseLine hands the line to the seven extractors in their order, so a
// line with several keys prints them in that order, whatever theirs in the
// line, and each value runs to the line's end.
TEST(SmartParseLine, AppliesTheSevenExtractorsInOrder) {
  SMART::clearSlots();
  CoutCapture out;
  // The closing brace is left off on purpose: a value runs to the end of the line, and "A"} would
  // no longer end in a quote and so would keep its quotes.
  SMART::parseLine("{\"hours\": 5, \"bytes\": 7, \"model_name\": \"A\"\n");
  SMART::parseLine(
      "  \"power_cycle_count\": 3, \"error_count_total\": 2, "
      "\"model_family\": \"F\"\n");
  SMART::parseLine("  \"json_format_version\": [\n");
  EXPECT_EQ(forEdition("\nModelName |A|\n"
                       "Capacity |7, \"model_name\": \"A\"|\n"
                       "PowerOnHours |5, \"bytes\": 7, \"model_name\": \"A\"|\n"
                       "ModelFamily |F|\n"
                       "ErrorCount |2, \"model_family\": \"F\"|\n"
                       "PowerCycle |3, \"error_count_total\": 2, "
                       "\"model_family\": \"F\"|\n"),
            "\n" + out.text());
  EXPECT_EQ("F", SMART::modelFamily);
  EXPECT_EQ("A", SMART::modelName);
  EXPECT_EQ(2u, SMART::errorCount);
  // The text printed for the hours is the whole rest of the line, but the slot takes only the
  // leading digits, 5.
  EXPECT_EQ(5u, SMART::powerOnHours);
  EXPECT_EQ(3u, counterSlot());
}

namespace {

// Which of the seven values `found` tells of, in the order of Field.
std::vector<bool> foundFlags() {
  std::vector<bool> flags;
  // The order is that of the rows in kFields. The expected lists below go by position, so a change
  // in that table's order has to be made in them too.
  for (const FieldRow& row : kFields) flags.push_back(SMART::found(row.field));
  return flags;
}

}  // namespace

// found tells a value smartctl printed as empty or 0 from one it did not
// print at all; a fallback counts as the value's member.
TEST(SmartFound, TellsWhichValuesTheOutputHeld) {
  const struct {
    const char* name;
    std::vector<std::string> lines;
    std::vector<bool> found;  // family, name, serial, capacity, errors,
                              // hours, counter
  } cases[] = {
      {"nothing",
       {"{\n", "  \"lifetime_hours\": 4660,\n", "}\n"},
       {0, 0, 0, 0, 0, 0, 0}},
      {"empty and zero values",
       {"  \"model_family\": \"\",\n", "    \"bytes\": 0\n",
        "  \"power_cycle_count\": 0,\n"},
       {1, 0, 0, 1, 0, 0, 1}},
      {"SCSI fallbacks",
       {"  \"scsi_model_name\": \"S\",\n",
        "    \"accumulated_start_stop_cycles\": 4,\n"},
       {0, 1, 0, 0, 0, 0, 1}},
      {"the rest",
       {"  \"serial_number\": \"X\",\n", "      \"error_count_total\": 0,\n",
        "    \"hours\": 3\n"},
       {0, 0, 1, 0, 1, 1, 0}},
      {"a whole ATA disk",
       linesOf(fixture("smartctl-sde.json")),
       {1, 1, 1, 1, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    // The flags outlast a disk's output just as the slots do; without this a row would inherit
    // what the rows before it found.
    SMART::clearSlots();
    // Its text is never read: it only keeps the extractors' lines out of the test's own output.
    CoutCapture out;
    for (const std::string& line : c.lines) SMART::parseLine(line);
    EXPECT_EQ(c.found, foundFlags()) << c.name;
  }
  // The last row found all seven values, so this clearing has every flag to turn back.
  SMART::clearSlots();
  EXPECT_EQ(std::vector<bool>(kFieldCount, false), foundFlags());
}

namespace {

// A directory of its own for the test, made current while it lives, so
// that readSMARTData runs the ./smartctl written there.
class InToolDirectory {
 public:
  // mkdtemp writes the directory's name over the XXXXXX, so it needs a buffer of its own to
  // change. If it fails, the constructor returns with dir empty and the current directory
  // untouched.
  InToolDirectory() {
    std::string pattern = testing::TempDir() + "kelvaro-smart-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return;
    // Set only once the directory exists: a non-empty dir is what made() and the destructor go by.
    dir = pattern;
    // Has to be read before the change below, or the way back would be lost.
    previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);
  }
  ~InToolDirectory() {
    // Nothing was made or changed in this case, and previous was never set.
    if (dir.empty()) return;
    // Going back comes first, so that the process is not left in a directory that has been
    // removed. The current directory belongs to the whole process, and later tests depend on it.
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(dir);
  }
  // A constructor cannot end the test with ASSERT, so the test has to ask this before it writes
  // any file.
  bool made() const { return !dir.empty(); }

 private:
  std::string dir;
  std::filesystem::path previous;
};

}  // namespace

// Every disk starts with nothing found: what one disk's output held says
// nothing about the next one's.
TEST(SmartFound, ReadSMARTDataStartsEveryDiskAfresh) {
  InToolDirectory here;
  // Without this check the script would be written into whatever directory the tests were started
  // from.
  ASSERT_TRUE(here.made());
  {
    // The inner block closes the file before it is run. Until then the text may still sit in the
    // stream's buffer, and Linux refuses to execute a file that is open for writing.
    std::ofstream tool("smartctl");
    // The script goes by its third argument, the disk's path, and gives each disk different
    // members. Should the reader pass the path in another place, both disks would get the serial
    // number and the first check would fail.
    tool << "#!/bin/sh\n"
            "case \"$3\" in\n"
            "  /dev/sda) printf '  \"model_family\": \"F\",\\n"
            "    \"hours\": 5\\n' ;;\n"
            "  *) printf '  \"serial_number\": \"S\",\\n' ;;\n"
            "esac\n";
  }
  // A file made by ofstream is not executable; this sets its mode to read, write and execute for
  // the owner.
  std::filesystem::permissions("smartctl", std::filesystem::perms::owner_all);
  CoutCapture out;
  // No clearSlots here or between the two reads: that readSMARTData clears for itself is what this
  // test is about.
  SMART::readSMARTData(Drive("/dev/sda"));
  EXPECT_EQ(std::vector<bool>({1, 0, 0, 0, 0, 1, 0}), foundFlags());
  EXPECT_EQ("F", SMART::modelFamily);
  SMART::readSMARTData(Drive("/dev/sdb"));
  // The second disk printed only a serial number, so the flags for family and hours must be down
  // again, not just the values behind them.
  EXPECT_EQ(std::vector<bool>({0, 0, 1, 0, 0, 0, 0}), foundFlags());
  EXPECT_EQ("", SMART::modelFamily);
  EXPECT_EQ(0u, SMART::powerOnHours);
  // One capture spans both reads, so this is the output of the two disks in the order they were
  // read.
  EXPECT_EQ("ModelFamily |F|\nPowerOnHours |5|\nSerial |S|\n", out.text());
}

namespace {

// `members` as smartctl prints them inside its top-level "smartctl"
// object, with the object and the document around them.
std::vector<std::string> inSmartctl(std::vector<std::string> members) {
  // The members land directly inside the "smartctl" object, which is closed again after them. The
  // "device" object opened at the end stays open, so a row that goes on at the top level has to
  // close it first.
  members.insert(members.begin(), {"{\n", "  \"smartctl\": {\n"});
  members.insert(members.end(), {"  },\n", "  \"device\": {\n"});
  return members;
}

// An array of one error message "e", begun by `opening`.
std::vector<std::string> oneError(const std::string& opening) {
  // The opening line must end in the array's bracket, since the lines after it close one. They
  // have no indentation, so a reader cannot tell their depth by counting blanks.
  return {opening, "{\n", "\"string\": \"e\",\n", "\"severity\": \"error\"\n",
          "}\n",   "]\n"};
}

std::vector<std::string> joined(
    std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> lines;
  for (const auto& part : parts)
    lines.insert(lines.end(), part.begin(), part.end());
  return lines;
}

}  // namespace

// smartctl's own error messages, as the note about a disk it could not read
// quotes them.
TEST(ErrorMessages, TakesTheErrorsOfTheMessagesArray) {
  // A text is taken only if its own object has the severity "error", whichever of the two comes
  // first, and a severity does not carry over to the next object. The array has to sit directly in
  // the top-level "smartctl" object and open at the start of its line, not after another member.
  // Rows with arrays at the top level, in "device" or one level deeper expect nothing.
  const struct {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::string> errors;
  } cases[] = {
      {"recorded USB disk",
       linesOf(fixture("smartctl-sdaa.json")),
       {"/dev/sdaa: Unknown USB bridge [0x46f4:0x0001 (0x000)]"}},
      {"recorded SCSI disk", linesOf(fixture("smartctl-sdk.json")), {}},
      {"severity first, as in sorted output",
       inSmartctl({"    \"messages\": [\n", "      {\n",
                   "        \"severity\": \"error\",\n",
                   "        \"string\": \"open failed\"\n", "      }\n",
                   "    ],\n"}),
       {"open failed"}},
      {"warnings and information left out",
       inSmartctl({"\"messages\": [\n", "{\n", "\"string\": \"w\",\n",
                   "\"severity\": \"warning\"\n", "},\n", "{\n",
                   "\"string\": \"e\",\n", "\"severity\": \"error\"\n", "},\n",
                   "{\n", "\"string\": \"i\",\n",
                   "\"severity\": \"information\"\n", "}\n", "]\n"}),
       {"e"}},
      {"two errors in order, escapes decoded",
       inSmartctl(
           {"\"messages\": [\n", "{\n", "\"string\": \"a \\\"b\\\" \\\\c\",\n",
            "\"severity\": \"error\"\n", "},\n", "{\n", "\"string\": \"d\",\n",
            "\"severity\": \"error\"\n", "}\n", "]\n"}),
       {"a \"b\" \\c", "d"}},
      {"no severity, no text",
       inSmartctl({"\"messages\": [\n", "{\n", "\"string\": \"a\"\n", "},\n",
                   "{\n", "\"severity\": \"error\"\n", "}\n", "]\n"}),
       {}},
      {"an object with no severity after an error",
       inSmartctl({"\"messages\": [\n", "{\n", "\"string\": \"a\",\n",
                   "\"severity\": \"error\"\n", "},\n", "{\n",
                   "\"string\": \"b\"\n", "}\n", "]\n"}),
       {"a"}},
      {"\"messages\" in mid-line",
       inSmartctl(oneError("    \"argv\": \"-a\", \"messages\": [\n")),
       {}},
      {"after the messages array",
       inSmartctl({"\"messages\": [\n", "]\n", "{\n", "\"string\": \"raw\",\n",
                   "\"severity\": \"error\"\n", "}\n"}),
       {}},
      {"empty array on one line",
       inSmartctl({"\"messages\": [],\n", "\"string\": \"raw\",\n",
                   "\"severity\": \"error\"\n", "}\n"}),
       {}},
      {"a messages member of another object",
       joined({{"{\n", "  \"device\": {\n"},
               oneError("    \"messages\": [\n"),
               {"  },\n"},
               oneError("  \"messages\": [\n"),
               {"  \"smartctl\": {\n", "    \"exit_status\": 2\n", "  },\n"},
               oneError("  \"messages\": [\n"),
               {"}\n"}}),
       {}},
      {"nested deeper inside the smartctl object",
       inSmartctl(joined({{"    \"drive_database_version\": {\n"},
                          oneError("      \"messages\": [\n"),
                          {"    },\n"}})),
       {}},
      {"sorted output: the smartctl object last",
       joined({{"{\n", "  \"device\": {\n", "    \"name\": \"/dev/sdx\"\n",
                "  },\n", "  \"smartctl\": {\n"},
               oneError("    \"messages\": [\n"),
               {"  }\n", "}\n"}}),
       {"e"}},
  };
  for (const auto& c : cases) {
    // A reader keeps its place in the document from line to line, so each row needs a new one.
    ErrorMessages messages;
    // Lines go in from the document's first to its last, as what counts depends on the objects
    // opened before.
    for (const std::string& line : c.lines) messages.read(line);
    EXPECT_EQ(c.errors, messages.texts()) << c.name;
  }
}

namespace {

// A messages array of one message `text` with `severity`.
std::vector<std::string> oneMessage(const std::string& text,
                                    const std::string& severity) {
  // The text is put between the quotes as it is, so it must hold no quote or backslash. The comma
  // after the array matches smartctl's layout when more members follow.
  return {"    \"messages\": [\n",
          "      {\n",
          "        \"string\": \"" + text + "\",\n",
          "        \"severity\": \"" + severity + "\"\n",
          "      }\n",
          "    ],\n"};
}

}  // namespace

// A disk is asleep only when smartctl's status has bit 1 as its own word on
// the disk and smartctl says why: its message of the low-power mode, or a
// top-level power_mode of standby or sleep.
TEST(SaysAsleep, NeedsBitOneAndSmartctlsWordForIt) {
  // The severity is "information", which texts() leaves out, so saysAsleep cannot rely on the list
  // of errors to find this message.
  const std::vector<std::string> standby = inSmartctl(
      oneMessage("Device is in STANDBY mode, exit(2)", "information"));
  const std::vector<std::string> powerMode = {"{\n",
                                              "  \"power_mode\": "
                                              "\"STANDBY\",\n",
                                              "}\n"};
  // The status is weighed first. 2 | 8 is 10, which has bit 1 and passes; 4 lacks it; 3 has it,
  // but bit 0 voids the rest. 126 has bit 1 set and bit 0 clear, yet it means that the tool could
  // not be run and says nothing of the disk. With bit 1 alone and no message or power_mode, the
  // answer is still no, since the bit also stands for a failed open.
  const struct {
    const char* name;
    std::vector<std::string> lines;
    // The exit status itself, not the wait status that smartctlNotes takes.
    int code;
    bool asleep;
  } cases[] = {
      {"standby message, status 2", standby, 2, true},
      {"standby message beside a failing disk's bits", standby, 2 | 8, true},
      {"sleep message, status 2",
       inSmartctl(
           oneMessage("Device is in SLEEP mode, exit(2)", "information")),
       2, true},
      {"the message as an error",
       inSmartctl(oneMessage("Device is in STANDBY mode, exit(2)", "error")), 2,
       true},
      {"status 2 alone", inSmartctl({}), 2, false},
      {"idle is not asleep",
       inSmartctl(oneMessage("Device is in IDLE mode, exit(2)", "information")),
       2, false},
      {"status without bit 1", standby, 4, false},
      {"bit 0 set: nothing else decoded", standby, 3, false},
      {"a status of the system's", standby, 126, false},
      {"power_mode alone", powerMode, 2, true},
      {"power_mode in lower case",
       {"{\n", "  \"power_mode\": \"standby\"\n", "}\n"},
       2,
       true},
      {"power_mode of a disk awake",
       {"{\n", "  \"power_mode\": \"ACTIVE or IDLE\"\n", "}\n"},
       2,
       false},
      {"power_mode after the smartctl object",
       joined({inSmartctl({}), {"  },\n", "  \"power_mode\": \"SLEEP\"\n"}}), 2,
       true},
      {"power_mode of a nested object",
       {"{\n", "  \"device\": {\n", "    \"power_mode\": \"STANDBY\"\n",
        "  }\n", "}\n"},
       2,
       false},
      {"the message's words outside the messages",
       {"{\n", "  \"string\": \"Device is in STANDBY mode\"\n", "}\n"},
       2,
       false},
  };
  for (const auto& c : cases) {
    ErrorMessages messages;
    for (const std::string& line : c.lines) messages.read(line);
    // Asked only after the last line, because power_mode may come after the "smartctl" object, as
    // one row has it.
    EXPECT_EQ(c.asleep, saysAsleep(c.code, messages)) << c.name;
  }
}
