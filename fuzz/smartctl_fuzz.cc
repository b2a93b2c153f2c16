// SPDX-License-Identifier: GPL-2.0-or-later
// A whole smartctl output to the tagged lines the program prints, the
// values it keeps for the disk's record and the error messages it quotes,
// line by line as the program reads it. Built once per edition.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "member_text.h"
#include "smart.h"
#include "smartctl_status.h"

namespace {

struct Member {
  const char* key;
  const char* tag;
  bool text;  // a JSON string, printed without its quotes
};

// In the order the extractors are applied to every line.
const Member kMembers[] = {
    {"\"model_family\": ", "ModelFamily |", true},
    {"\"model_name\": ", "ModelName |", true},
    {"\"serial_number\": ", "Serial |", true},
    {"\"bytes\": ", "Capacity |", false},
    {"\"error_count_total\": ", "ErrorCount |", false},
    {"\"hours\": ", "PowerOnHours |", false},
#ifdef KELVARO_SPINUP
    {"\"power_cycle_count\": ", "SpinUpCount |", false},
#else
    {"\"power_cycle_count\": ", "PowerCycle |", false},
#endif
};
constexpr std::size_t kMemberCount = sizeof kMembers / sizeof kMembers[0];

// The wait status of a child that exited with status 1 (Linux's layout),
// which makes smartctlNotes quote the messages.
constexpr int kExitedWithStatus1 = 1 << 8;

// Members that print nothing but fill the model name and the counter while
// their usual members have not been seen.
constexpr const char* kScsiModelNameKey = "\"scsi_model_name\": ";
constexpr const char* kStartStopKey = "\"accumulated_start_stop_cycles\": ";

// The capacity is the disk's or namespace's own: the first "bytes" inside
// user_capacity, which opens on a line ending in "{" and closes at the first
// line that starts with "}", takes the slot over any "bytes" before it (an
// NVMe output prints each namespace's size, capacity and use first).
constexpr const char* kUserCapacityOpen = "\"user_capacity\": {";
constexpr const char* kBytesKey = "\"bytes\": ";

bool opensUserCapacity(const std::string& line) {
  const std::size_t last = line.find_last_not_of(" \t\r\n");
  return last != std::string::npos && line[last] == '{' &&
         line.find(kUserCapacityOpen) != std::string::npos;
}

bool closesBlock(const std::string& line) {
  const std::size_t first = line.find_first_not_of(" \t");
  return first != std::string::npos && line[first] == '}';
}

// What follows `key` on the first line that holds it, as any member's value
// is read; false when no line does.
bool firstValue(const std::vector<std::string>& lines, const char* key,
                std::string& value) {
  for (const std::string& line : lines)
    if (memberValue(line, key, value)) return true;
  return false;
}

// A count as the record keeps it, worked out with strtoull: 0 without digits
// or below zero, `max` beyond it.
std::uint64_t recordCount(const std::string& value, std::uint64_t max) {
  const char* text = value.c_str();
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  if (*text == '-') return 0;
  errno = 0;
  const unsigned long long count = std::strtoull(text, nullptr, 10);
  if (errno == ERANGE || count > max) return max;
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::vector<std::string> lines = outputLines(data, size);
  std::ostringstream printed;
  std::streambuf* const terminal = std::cout.rdbuf(printed.rdbuf());
  SMART::clearSlots();
  ErrorMessages messages;
  for (const std::string& line : lines) {
    SMART::parseLine(line);
    messages.read(line);
  }
  std::cout.rdbuf(terminal);

  // smartctl's error messages, quoted in a note to a person: one at most
  // per line of output, each shorter than the output, and the note shows
  // them without a single control byte.
  const std::string whole(reinterpret_cast<const char*>(data), size);
  require(messages.texts().size() <= lines.size(), "one message per line");
  for (const std::string& text : messages.texts())
    require(text.size() < whole.size(), "a message is shorter than the output");
  for (const std::string& note :
       smartctlNotes("/dev/sda", kExitedWithStatus1, messages.texts()))
    require(controlBytesFrom(note, ""), "no control byte in a note");

  // Every key on a line prints one tagged line, in extractor order within
  // the line; the first value of each key is the one the record keeps. The
  // two fallbacks print nothing.
  std::istringstream out(printed.str());
  std::string tagged;
  bool seen[kMemberCount] = {};
  std::string first[kMemberCount];
  bool inUserCapacity = false;
  bool userCapacitySeen = false;
  std::string userCapacity;
  for (const std::string& line : lines) {
    if (inUserCapacity) {
      if (closesBlock(line)) inUserCapacity = false;
    } else if (opensUserCapacity(line)) {
      inUserCapacity = true;
    }
    if (inUserCapacity && !userCapacitySeen &&
        memberValue(line, kBytesKey, userCapacity))
      userCapacitySeen = true;
    for (std::size_t m = 0; m < kMemberCount; ++m) {
      const std::size_t at = line.find(kMembers[m].key);
      if (at == std::string::npos) continue;
      require(static_cast<bool>(std::getline(out, tagged)),
              "a tagged line for every key found");
      const std::string tag = kMembers[m].tag;
      require(
          tagged.size() > tag.size() && tagged.compare(0, tag.size(), tag) == 0,
          "tagged lines in the order the keys occur");
      require(tagged.back() == '|', "a tagged line ends in |");
      const std::string value =
          tagged.substr(tag.size(), tagged.size() - tag.size() - 1);
      require(controlBytesFrom(value, line),
              "no control byte the line did not hold");
      const std::size_t start = at + std::string(kMembers[m].key).size();
      if (!kMembers[m].text) {
        require(line.compare(start, value.size(), value) == 0,
                "a number's text is what follows its key");
      } else {
        require(value.size() <= line.size() - start,
                "a text is no longer than what follows its key");
      }
      if (!seen[m]) first[m] = value;
      seen[m] = true;
    }
  }
  require(!std::getline(out, tagged), "no tagged line without its key");

  std::string fallback;
  if (!seen[1] && firstValue(lines, kScsiModelNameKey, fallback))
    first[1] = unquoteText(fallback);
  if (!seen[6] && firstValue(lines, kStartStopKey, fallback))
    first[6] = fallback;
  if (userCapacitySeen) first[3] = userCapacity;
  require(SMART::modelFamily == first[0], "first model family kept");
  require(SMART::modelName == first[1],
          "first model name kept, else the first SCSI model name");
  require(SMART::serial == first[2], "first serial kept");
#ifdef KELVARO_SPINUP
  require(SMART::capacity == first[3],
          "first capacity text kept, user_capacity's first");
  const std::uint32_t counter = SMART::spinUpCount;
#else
  require(SMART::capacity ==
              recordCount(first[3], std::numeric_limits<std::uint64_t>::max()),
          "first capacity kept, user_capacity's first");
  const std::uint32_t counter = SMART::powerCycle;
#endif
  require(SMART::errorCount ==
              recordCount(first[4], std::numeric_limits<std::int32_t>::max()),
          "first error count kept, within 0 .. 2^31-1");
  const std::uint64_t max32 = std::numeric_limits<std::uint32_t>::max();
  require(SMART::powerOnHours == recordCount(first[5], max32),
          "first power-on hours kept");
  require(counter == recordCount(first[6], max32),
          "first counter kept, else the first start-stop count");
  return 0;
}
