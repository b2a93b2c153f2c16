// SPDX-License-Identifier: GPL-2.0-or-later
#include "smart.h"

#include <sys/wait.h>

#include <array>
#include <limits>
#include <type_traits>

#include "member_text.h"
#include "output.h"
#include "runner.h"
#include "smartctl_status.h"

namespace {

constexpr const char* kSmartctl = "./smartctl";

// Every key the reader looks for, usual and fallback, in the order of the
// extractors (kFields).
constexpr std::size_t kKeyCount = [] {
  std::size_t count = 0;
  for (const FieldRow& row : kFields) count += row.fallbackKey.empty() ? 1 : 2;
  return count;
}();
constexpr std::array<std::string_view, kKeyCount> kKeys = [] {
  std::array<std::string_view, kKeyCount> keys{};
  std::size_t next = 0;
  for (const FieldRow& row : kFields) {
    keys[next++] = row.key;
    if (!row.fallbackKey.empty()) keys[next++] = row.fallbackKey;
  }
  return keys;
}();

// The name between a key's quotes.
constexpr std::string_view nameOf(std::string_view key) {
  return key.substr(1, key.size() - 4);
}

// The length of the shortest key: a line that has fewer characters left
// after a colon cannot hold another key there.
constexpr std::size_t kShortestKey = [] {
  std::size_t shortest = kKeys[0].size();
  for (const std::string_view key : kKeys)
    if (key.size() < shortest) shortest = key.size();
  return shortest;
}();

// Which characters end a member name. Most of smartctl's member names end in
// some other one, so a name that does is worth comparing.
struct NameEnds {
  bool ends[256] = {};
  constexpr NameEnds() {
    for (const std::string_view key : kKeys)
      ends[static_cast<unsigned char>(nameOf(key).back())] = true;
  }
  constexpr bool operator()(char c) const {
    return ends[static_cast<unsigned char>(c)];
  }
};
constexpr NameEnds kEndsAName;

constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
// The error count is kept as a signed 32-bit number would hold it.
constexpr std::uint64_t kMaxErrorCount =
    std::numeric_limits<std::int32_t>::max();

// Whether the current disk's output has shown the usual member, and the
// fallback, of each value: only the first occurrence of each can fill a
// slot, and a fallback only while the usual member has not been seen.
bool usualShown[kFieldCount];
bool fallbackShown[kFieldCount];

// The capacity is that of the disk or namespace read: user_capacity's
// "bytes". NVMe output prints "bytes" for each namespace's size, capacity
// and use before it (and sorted output may put a smaller figure first), so
// the bytes of user_capacity take the slot over whatever came before.
constexpr std::string_view kUserCapacityOpen = "\"user_capacity\": {";
constexpr std::string_view kBytesKey = fieldRow(Field::kCapacity).key;
bool inUserCapacity;
bool userCapacityKept;

// The capacity as its slot holds it: a count of bytes, or in the spin-up
// edition the text as printed.
template <typename Capacity>
Capacity capacityFrom(const std::string& value) {
  if constexpr (std::is_same_v<Capacity, std::string>)
    return value;
  else
    return leadingCount(value, kMax64);
}

// Keeps the value of a member in the slot of `field`: numbers up to what
// their slot holds. The spin-up edition's capacity is text, kept as
// printed.
void keep(Field field, const std::string& value) {
  switch (field) {
    case Field::kModelFamily:
      SMART::modelFamily = value;
      break;
    case Field::kModelName:
      SMART::modelName = value;
      break;
    case Field::kSerial:
      SMART::serial = value;
      break;
    case Field::kCapacity:
      SMART::capacity = capacityFrom<edition::Capacity>(value);
      break;
    case Field::kErrorCount:
      SMART::errorCount =
          static_cast<std::uint32_t>(leadingCount(value, kMaxErrorCount));
      break;
    case Field::kPowerOnHours:
      SMART::powerOnHours =
          static_cast<std::uint32_t>(leadingCount(value, kMax32));
      break;
    case Field::kCounter:
      SMART::KELVARO_COUNTER_NAME(powerCycle, spinUpCount) =
          static_cast<std::uint32_t>(leadingCount(value, kMax32));
      break;
  }
}

// Reads one member of `row`'s value from `line`: prints the tagged line
// of the usual member when the line holds it, and fills the slot on the
// first occurrence of a member, unless it is a fallback and the usual
// member has been shown.
void readMember(const FieldRow& row, std::string_view key, bool fallback,
                std::string_view line) {
  std::string value;
  if (!memberValue(line, key, value)) return;
  if (row.kind == FieldKind::kText) value = unquoteText(value);
  if (!fallback) printLine(row.tag, value, '|');
  const std::size_t field = indexOf(row.field);
  bool& shown = fallback ? fallbackShown[field] : usualShown[field];
  if (shown) return;
  shown = true;
  if (fallback && usualShown[field]) return;
  keep(row.field, value);
}

// Reads the members of `field` from `line`, usual one first.
void readField(Field field, std::string_view line) {
  const FieldRow& row = fieldRow(field);
  readMember(row, row.key, false, line);
  if (!row.fallbackKey.empty()) readMember(row, row.fallbackKey, true, line);
}

// smartctl's arguments for the disk `path`: "-n standby" only when asked
// for, so that the usual argument vector stays as it always was.
std::vector<std::string> smartctlArguments(const std::string& path) {
  if (SMART::noWake) return {"--json", "-a", "-n", "standby", path};
  return {"--json", "-a", path};
}

}  // namespace

std::string SMART::modelFamily;
std::string SMART::modelName;
std::string SMART::serial;
edition::Capacity SMART::capacity{};
std::uint32_t SMART::errorCount = 0;
std::uint32_t SMART::powerOnHours = 0;
std::uint32_t SMART::KELVARO_COUNTER_NAME(powerCycle, spinUpCount) = 0;
bool SMART::found(Field field) {
  return usualShown[indexOf(field)] || fallbackShown[indexOf(field)];
}

void SMART::clearSlots() {
  modelFamily.clear();
  modelName.clear();
  serial.clear();
  capacity = edition::Capacity{};
  errorCount = 0;
  powerOnHours = 0;
  KELVARO_COUNTER_NAME(powerCycle, spinUpCount) = 0;
  for (std::size_t field = 0; field < kFieldCount; ++field) {
    usualShown[field] = false;
    fallbackShown[field] = false;
  }
  inUserCapacity = false;
  userCapacityKept = false;
}

std::optional<int> SMART::exitStatus;
bool SMART::timedOut = false;
bool SMART::noWake = false;
bool SMART::asleep = false;
std::vector<std::string> SMART::notes;
Health SMART::health;
bool SMART::readNvmeHealth = false;
NvmeHealthLog SMART::nvmeHealth;

void SMART::readSMARTData(Drive drive) {
  clearSlots();
  exitStatus.reset();
  timedOut = false;
  asleep = false;
  notes.clear();
  ErrorMessages messages;
  // One text for every disk's output, emptied before each: its room is
  // kept, so that a disk's output is not copied as it grows.
  static SmartctlOutput output;
  output.startOver();
  // A smartctl that runs past the time limit, or is ended by a signal, may
  // have printed values it never finished reading: its tagged lines wait
  // until it has ended. On a read error runTool stops the run, after the
  // lines read so far.
  holdLines();
  const ToolResult run = runTool(kSmartctl, smartctlArguments(drive.getPath()),
                                 [&messages](std::string_view line) {
                                   parseLine(line);
                                   messages.read(line);
                                   output.add(line);
                                 });
  // Output cut short is not a fact: it is withdrawn, and the disk's block
  // shows nothing found. Nor is what smartctl printed of a disk it left
  // asleep.
  const bool signalled = run.waitStatus && WIFSIGNALED(*run.waitStatus);
  asleep = !run.timedOut && run.waitStatus && WIFEXITED(*run.waitStatus) &&
           saysAsleep(WEXITSTATUS(*run.waitStatus), messages);
  if (run.timedOut || signalled || asleep) {
    dropHeldLines();
    clearSlots();
  } else {
    releaseHeldLines();
  }
  if (run.timedOut) {
    timedOut = true;
    // It was ended only if every process of its group ended.
    notes.push_back(
        visiblyQuotedIfNeeded(drive.getPath()) + ": smartctl ran past " +
        timeLimitText(run.timeLimitSeconds) +
        (run.leftBehind ? " and did not end when killed: it is left behind"
                        : " and was ended") +
        "; the disk's values are left out");
  } else {
    if (run.waitStatus && WIFEXITED(*run.waitStatus))
      exitStatus = WEXITSTATUS(*run.waitStatus);
    if (asleep)
      notes = {visiblyQuotedIfNeeded(drive.getPath()) +
               " is in standby: not woken"};
    else if (run.waitStatus)
      notes = smartctlNotes(drive.getPath(), *run.waitStatus, messages.texts());
  }
  SmartctlEnd end;
  end.exitStatus = exitStatus;
  if (signalled) end.signal = WTERMSIG(*run.waitStatus);
  end.timedOut = run.timedOut;
  end.asleep = asleep;
  // What smartctl printed of a disk it did not finish, or left asleep, is
  // not judged, and gives no NVMe health log either.
  health = judgeHealth(end, output, readNvmeHealth ? &nvmeHealth : nullptr);
  if (!readNvmeHealth) nvmeHealth = {};
  if (auto note = healthNote(drive.getPath(), health))
    notes.push_back(std::move(*note));
  for (const std::string& note : notes) printNote(note);
}

void SMART::parseLine(std::string_view line) {
  // One member per line: user_capacity opens on a line that ends in "{",
  // and its first closing brace, at the start of a line, closes it.
  if (inUserCapacity) {
    const std::size_t first = line.find_first_not_of(" \t");
    if (first != std::string_view::npos && line[first] == '}')
      inUserCapacity = false;
  } else {
    const std::size_t last = line.find_last_not_of(" \t\r\n");
    if (last != std::string_view::npos && line[last] == '{' &&
        line.find(kUserCapacityOpen) != std::string_view::npos)
      inUserCapacity = true;
  }
  // Most of smartctl's lines hold none of the keys.
  if (!holdsMemberKey(line)) return;
  parseModelFamily(line);
  parseModelName(line);
  parseSerial(line);
  parseCapacity(line);
  parseErrorCount(line);
  parsePowerOnHours(line);
  KELVARO_COUNTER_NAME(parsePowerCycle, parseSpinUpCount)(line);
}

void SMART::parseModelFamily(std::string_view line) {
  readField(Field::kModelFamily, line);
}

void SMART::parseModelName(std::string_view line) {
  readField(Field::kModelName, line);
}

void SMART::parseSerial(std::string_view line) {
  readField(Field::kSerial, line);
}

void SMART::parseCapacity(std::string_view line) {
  readField(Field::kCapacity, line);
  std::string value;
  if (!inUserCapacity || userCapacityKept ||
      !memberValue(line, kBytesKey, value))
    return;
  userCapacityKept = true;
  keep(Field::kCapacity, value);
}

void SMART::parseErrorCount(std::string_view line) {
  readField(Field::kErrorCount, line);
}

void SMART::parsePowerOnHours(std::string_view line) {
  readField(Field::kPowerOnHours, line);
}

void SMART::KELVARO_COUNTER_NAME(parsePowerCycle,
                                 parseSpinUpCount)(std::string_view line) {
  readField(Field::kCounter, line);
}

bool holdsMemberKey(std::string_view line) {
  // Every key ends in '": '. Look at each colon with a double quote before
  // it and a blank after it, for a member name right before that quote with
  // a double quote of its own in front. No name is empty.
  const std::size_t size = line.size();
  if (size < kShortestKey) return false;
  for (std::size_t colon = line.find(':'); colon != std::string_view::npos;
       colon = colon + kShortestKey < size ? line.find(':', colon + 1)
                                           : std::string_view::npos) {
    if (colon < 3 || line[colon - 1] != '"' || colon + 1 == size ||
        line[colon + 1] != ' ' || !kEndsAName(line[colon - 2]))
      continue;
    const std::size_t closingQuote = colon - 1;
    for (const std::string_view key : kKeys) {
      const std::string_view name = nameOf(key);
      if (closingQuote > name.size() &&
          line[closingQuote - name.size() - 1] == '"' &&
          std::string_view(line.data() + closingQuote - name.size(),
                           name.size()) == name)
        return true;
    }
  }
  return false;
}
