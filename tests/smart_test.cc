#include "smart.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "command.h"
#include "test_util.h"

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
    std::string value;
    EXPECT_EQ(c.found, memberValue(c.line, c.key, value)) << c.line;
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
  for (const auto& c : cases) EXPECT_EQ(c.text, unquoteText(c.value)) << c.value;
}

TEST(LeadingCount, ReadsLeadingDigitsAndSaturates) {
  constexpr std::uint64_t k64 = std::numeric_limits<std::uint64_t>::max();
  constexpr std::uint64_t k32 = std::numeric_limits<std::uint32_t>::max();
  const struct {
    const char* text;
    std::uint64_t max;
    std::uint64_t count;
  } cases[] = {
      {"4398046511104", k64, 4398046511104u},
      {"18446744073709551615", k64, k64},
      {"18446744073709551616", k64, k64},
      {"99999999999999999999999", k64, k64},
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

#ifdef KELVARO_SPINUP
constexpr const char* kCounterTag = "SpinUpCount |";
std::uint32_t counterSlot() { return SMART::spinUpCount; }
void parseCounter(const std::string& line) { SMART::parseSpinUpCount(line); }
const Drive::Capacity kCapacity12 = "12";
#else
constexpr const char* kCounterTag = "PowerCycle |";
std::uint32_t counterSlot() { return SMART::powerCycle; }
void parseCounter(const std::string& line) { SMART::parsePowerCycle(line); }
const Drive::Capacity kCapacity12 = 12;
#endif

// Feeds lines to every extractor in the reader's order, as it does for each
// line of smartctl's output, and returns what they print.
std::string extract(const std::vector<std::string>& lines) {
  CoutCapture out;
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
  EXPECT_EQ(std::string("ModelFamily |Western Digital Red|\n"
                        "ModelName |WDC WD40EFRX-68N32N0|\n"
                        "Serial |WD-WCC7K1234567|\n"
                        "Capacity |12|\n"
                        "PowerOnHours |345|\n") +
                kCounterTag + "4169|\nErrorCount |12|\n",
            printed);
  EXPECT_EQ("Western Digital Red", SMART::modelFamily);
  EXPECT_EQ("WDC WD40EFRX-68N32N0", SMART::modelName);
  EXPECT_EQ("WD-WCC7K1234567", SMART::serial);
  EXPECT_EQ(kCapacity12, SMART::capacity);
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
  EXPECT_EQ(
      "ModelFamily ||\nModelFamily |later|\nPowerOnHours |17|\n"
      "PowerOnHours |4660|\nErrorCount |-3|\nErrorCount |5|\n",
      printed);
  EXPECT_EQ("", SMART::modelFamily);
  EXPECT_EQ(17u, SMART::powerOnHours);
  EXPECT_EQ(0u, SMART::errorCount);
}

TEST(SmartExtractors, ClearSlotsStartsTheNextDiskAfresh) {
  SMART::clearSlots();
  extract({"  \"serial_number\": \"A\",\n", "    \"hours\": 9\n"});
  SMART::clearSlots();
  EXPECT_EQ("", SMART::serial);
  EXPECT_EQ(0u, SMART::powerOnHours);
  extract({"  \"serial_number\": \"B\",\n"});
  EXPECT_EQ("B", SMART::serial);
  EXPECT_EQ(0u, SMART::powerOnHours);
}

TEST(SmartExtractors, OutOfRangeNumbersAreClamped) {
  SMART::clearSlots();
  extract({"    \"bytes\": 99999999999999999999\n",
           "    \"hours\": 4294967296\n",
           "  \"power_cycle_count\": -1,\n",
           "      \"error_count_total\": 2147483648,\n"});
#ifdef KELVARO_SPINUP
  EXPECT_EQ("99999999999999999999", SMART::capacity);
#else
  EXPECT_EQ(std::numeric_limits<std::uint64_t>::max(), SMART::capacity);
#endif
  EXPECT_EQ(4294967295u, SMART::powerOnHours);
  EXPECT_EQ(0u, counterSlot());
  EXPECT_EQ(2147483647u, SMART::errorCount);
}

TEST(SmartExtractors, LinesWithoutKeysPrintNothing) {
  SMART::clearSlots();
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
    EXPECT_EQ(forEdition("\n" + c.printed), "\n" + extract(c.lines)) << c.name;
    EXPECT_EQ(c.modelName, SMART::modelName) << c.name;
    EXPECT_EQ(c.counter, counterSlot()) << c.name;
  }
  SMART::clearSlots();
  EXPECT_EQ("", SMART::modelName);
  EXPECT_EQ(0u, counterSlot());
}

namespace {

// Everything the reader keeps, so that two runs can be compared at once.
using Slots = std::tuple<std::string, std::string, std::string, Drive::Capacity,
                         std::uint32_t, std::uint32_t, std::uint32_t>;

Slots slots() {
  return {SMART::modelFamily, SMART::modelName,  SMART::serial,
          SMART::capacity,    SMART::errorCount, SMART::powerOnHours,
          counterSlot()};
}

// What one line made the reader print, and what it kept afterwards.
struct Step {
  std::string printed;
  Slots kept;
  bool operator==(const Step& other) const {
    return printed == other.printed && kept == other.kept;
  }
};

void PrintTo(const Step& step, std::ostream* os) {
  *os << "printed \"" << step.printed << "\", kept "
      << testing::PrintToString(step.kept);
}

// What `read` prints for each line, and what the slots hold after it.
std::vector<Step> stepsOf(const std::vector<std::string>& lines,
                          std::string (*read)(const std::string&)) {
  SMART::clearSlots();
  std::vector<Step> steps;
  for (const std::string& line : lines) {
    const std::string printed = read(line);
    steps.push_back({printed, slots()});
  }
  return steps;
}

std::string byParseLine(const std::string& line) {
  CoutCapture out;
  SMART::parseLine(line);
  return out.text();
}

std::string byTheSeven(const std::string& line) { return extract({line}); }

// The lines of a file as the reader is handed them, newline kept.
std::vector<std::string> linesOf(const std::string& path) {
  const std::string text = readFile(path);
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

}  // namespace

// parseLine looks only at the members a line holds. Whatever the line, it
// must print and keep exactly what the seven extractors print and keep when
// each is handed the whole line, in order. Checked after every line of every
// recorded output (and of the collection of real outputs, when it is there)
// and of crafted outputs that put keys where a shortcut could miss them.
TEST(SmartParseLine, DoesWhatTheSevenExtractorsDo) {
  std::vector<std::pair<std::string, std::vector<std::string>>> outputs;
  for (const std::string& dir :
       {std::string(KELVARO_FIXTURES), std::string(KELVARO_CORPUS)}) {
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      outputs.emplace_back(entry.path().filename().string(),
                           linesOf(entry.path().string()));
  }
  const std::string pad(200, ' ');
  std::string manyMembers = "{";
  for (int i = 0; i < 40; ++i)
    manyMembers +=
        "\"m" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
  outputs.push_back(
      {"crafted",
       {
           pad + "\"serial_number\": \"late\",\n",
           manyMembers + "\"hours\": 5, \"bytes\": 8}\n",
           pad +
               "\"x\": 1, \"power_cycle_count\": 3, \"error_count_total\": 2\n",
           "{\"model_name\": \"A\", \"bytes\": 7,\n",
           "  \"model_family\": \"F\", \"serial_number\": \"S\",\n",
           "  \"scsi_model_name\": \"S\", \"model_name\": \"M\"\n",
           "  \"lifetime_hours\": 4660, \"power_on_hours\": 2\n",
           "  \"gigabytes\": 1, \"scsi_bytes\": 2, \"bytes\": 3\n",
           "  \"hours\":5\n",
           "\"hours\": 6\n",
           "\"hours\": ",
           "\"hours\":",
           "\": \"hours\": \"bytes\": 1\n",
           "  \"accumulated_start_stop_cycles\": 9,\n",
           pad + "\"accumulated_start_stop_cycles\": 10, "
                 "\"power_cycle_count\": 11\n",
           "  \"model_name\": \"late primary\",\n",
           "\"hours\": 1 \"hours\": 2\n",
           ":\": ",
           "\n",
           "",
       }});
  for (const auto& [name, lines] : outputs) {
    const std::vector<Step> byLine = stepsOf(lines, byParseLine);
    const std::vector<Step> bySeven = stepsOf(lines, byTheSeven);
    ASSERT_EQ(bySeven.size(), byLine.size()) << name;
    for (std::size_t i = 0; i < lines.size(); ++i)
      ASSERT_EQ(bySeven[i], byLine[i])
          << name << " line " << i + 1 << ": " << lines[i];
  }
}

// smartctl's own error messages, as the note about a disk it could not read
// quotes them.
TEST(ErrorMessages, TakesTheErrorsOfTheMessagesArray) {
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
       {"  \"messages\": [\n", "    {\n", "      \"severity\": \"error\",\n",
        "      \"string\": \"open failed\"\n", "    }\n", "  ],\n"},
       {"open failed"}},
      {"warnings and information left out",
       {"\"messages\": [\n", "{\n", "\"string\": \"w\",\n",
        "\"severity\": \"warning\"\n", "},\n", "{\n", "\"string\": \"e\",\n",
        "\"severity\": \"error\"\n", "},\n", "{\n", "\"string\": \"i\",\n",
        "\"severity\": \"information\"\n", "}\n", "]\n"},
       {"e"}},
      {"two errors in order, escapes decoded",
       {"\"messages\": [\n", "{\n", "\"string\": \"a \\\"b\\\" \\\\c\",\n",
        "\"severity\": \"error\"\n", "},\n", "{\n", "\"string\": \"d\",\n",
        "\"severity\": \"error\"\n", "}\n", "]\n"},
       {"a \"b\" \\c", "d"}},
      {"no severity, no text",
       {"\"messages\": [\n", "{\n", "\"string\": \"a\"\n", "},\n", "{\n",
        "\"severity\": \"error\"\n", "}\n", "]\n"},
       {}},
      {"outside the messages array",
       {"\"messages\": [\n", "]\n", "{\n", "\"string\": \"raw\",\n",
        "\"severity\": \"error\"\n", "}\n"},
       {}},
      {"empty array on one line",
       {"\"messages\": [],\n", "\"string\": \"raw\",\n",
        "\"severity\": \"error\"\n", "}\n"},
       {}},
  };
  for (const auto& c : cases) {
    ErrorMessages messages;
    for (const std::string& line : c.lines) messages.read(line);
    EXPECT_EQ(c.errors, messages.texts()) << c.name;
  }
}

namespace {

// How a shell command line ended, as waitpid tells it.
int waitStatusOf(const std::string& commandLine) {
  Command command("/bin/sh", {"-c", commandLine});
  return command.finish().waitStatus.value_or(-1);
}

}  // namespace

TEST(SmartctlNotes, DecodeTheExitStatusForAPerson) {
  const std::string kOpenFailed =
      "device open failed, device did not return an IDENTIFY DEVICE "
      "structure, or device is in a low-power mode";
  const std::string kCommandFailed =
      "some SMART or other ATA command to the disk failed, or there was a "
      "checksum error in a SMART data structure";
  const std::string kFailing = "/dev/sdx: warning: the disk is failing: ";
  const struct {
    const char* commandLine;
    std::vector<std::string> errors;
    std::vector<std::string> notes;
  } cases[] = {
      {"exit 0", {}, {}},
      {"exit 0", {"ignored"}, {}},
      {"exit 4",
       {},
       {"/dev/sdx: smartctl exit status 4 (" + kCommandFailed + ")"}},
      {"exit 1",
       {"/dev/sdaa: Unknown USB bridge [0x46f4:0x0001 (0x000)]"},
       {"/dev/sdx: smartctl exit status 1 (command line did not parse): "
        "\"/dev/sdaa: Unknown USB bridge [0x46f4:0x0001 (0x000)]\""}},
      {"exit 2",
       {"a", "b\tc"},
       {"/dev/sdx: smartctl exit status 2 (" + kOpenFailed +
        "): \"a\"; \"b\\tc\""}},
      {"exit 6",
       {},
       {"/dev/sdx: smartctl exit status 6 (" + kOpenFailed + "; " +
        kCommandFailed + ")"}},
      {"exit 8",
       {},
       {kFailing + "smartctl exit status 8 (SMART status check returned \"DISK "
                   "FAILING\")"}},
      {"exit 16",
       {"not quoted here"},
       {kFailing +
        "smartctl exit status 16 (found prefail Attributes <= threshold)"}},
      {"exit 28",
       {"e"},
       {"/dev/sdx: smartctl exit status 28 (" + kCommandFailed + "): \"e\"",
        kFailing +
            "smartctl exit status 28 (SMART status check returned \"DISK "
            "FAILING\"; found prefail Attributes <= threshold)"}},
      {"exit 224", {}, {}},
      // No shell stands between: 126 and 127 are smartctl's own bits.
      {"exit 126",
       {},
       {"/dev/sdx: smartctl exit status 126 (" + kOpenFailed + "; " +
            kCommandFailed + ")",
        kFailing +
            "smartctl exit status 126 (SMART status check returned \"DISK "
            "FAILING\"; found prefail Attributes <= threshold)"}},
      // A signal leaves no status to decode: one note, and no "failing".
      {"kill -KILL $$", {"x"}, {"/dev/sdx: smartctl was ended by signal 9"}},
      {"kill -SEGV $$", {}, {"/dev/sdx: smartctl was ended by signal 11"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.notes,
              smartctlNotes("/dev/sdx", waitStatusOf(c.commandLine), c.errors))
        << c.commandLine;
}
