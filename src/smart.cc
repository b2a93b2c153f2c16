// SPDX-License-Identifier: GPL-2.0-or-later
#include "smart.h"

#include <sys/wait.h>

#include <limits>
#include <type_traits>

#include "output.h"
#include "runner.h"

namespace {

constexpr const char* kSmartctl = "./smartctl";

// A member of smartctl's output that fills a slot.
struct Member {
  // The quoted member name, a colon and a blank, so that "hours" matches
  // neither "lifetime_hours" nor "power_on_hours", and "model_name" does not
  // match "scsi_model_name". No name holds a double quote.
  std::string_view key;
  // What the tagged line starts with. A fallback has none: it prints no
  // tagged line.
  std::string_view tag;
  SMART::Field field;

  constexpr bool isFallback() const { return tag.empty(); }
  // The name between the key's quotes.
  constexpr std::string_view name() const {
    return std::string_view(key.data() + 1, key.size() - 4);
  }
};

// Every member the reader knows, in the order of the extractors. A fallback
// comes after the member it stands in for.
constexpr Member kMembers[] = {
    {"\"model_family\": ", "ModelFamily |", SMART::kModelFamily},
    {"\"model_name\": ", "ModelName |", SMART::kModelName},
    // smartctl 7.3 and 7.4 print no model_name for SCSI disks.
    {"\"scsi_model_name\": ", "", SMART::kModelName},
    {"\"serial_number\": ", "Serial |", SMART::kSerial},
    {"\"bytes\": ", "Capacity |", SMART::kCapacity},
    {"\"error_count_total\": ", "ErrorCount |", SMART::kErrorCount},
    {"\"hours\": ", "PowerOnHours |", SMART::kPowerOnHours},
    // smartctl counts spin-ups and power cycles with the same member; the
    // two editions only name it differently.
    {"\"power_cycle_count\": ", edition::kCounterTag, SMART::kCounter},
    // SCSI disks count start-stop cycles instead of power cycles.
    {"\"accumulated_start_stop_cycles\": ", "", SMART::kCounter},
};

// The length of the shortest key: a line that has fewer characters left
// after a colon cannot hold another key there.
constexpr std::size_t kShortestKey = [] {
  std::size_t shortest = kMembers[0].key.size();
  for (const Member& member : kMembers)
    if (member.key.size() < shortest) shortest = member.key.size();
  return shortest;
}();

// Which characters end a member name. Most of smartctl's member names end in
// some other one, so a name that does is worth comparing.
struct NameEnds {
  bool ends[256] = {};
  constexpr NameEnds() {
    for (const Member& member : kMembers)
      ends[static_cast<unsigned char>(member.name().back())] = true;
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
bool usualShown[SMART::kFieldCount];
bool fallbackShown[SMART::kFieldCount];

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
void keep(SMART::Field field, const std::string& value) {
  switch (field) {
    case SMART::kModelFamily:
      SMART::modelFamily = value;
      break;
    case SMART::kModelName:
      SMART::modelName = value;
      break;
    case SMART::kSerial:
      SMART::serial = value;
      break;
    case SMART::kCapacity:
      SMART::capacity = capacityFrom<edition::Capacity>(value);
      break;
    case SMART::kErrorCount:
      SMART::errorCount =
          static_cast<std::uint32_t>(leadingCount(value, kMaxErrorCount));
      break;
    case SMART::kPowerOnHours:
      SMART::powerOnHours =
          static_cast<std::uint32_t>(leadingCount(value, kMax32));
      break;
    case SMART::kCounter:
      SMART::KELVARO_COUNTER_NAME(powerCycle, spinUpCount) =
          static_cast<std::uint32_t>(leadingCount(value, kMax32));
      break;
  }
}

bool isText(SMART::Field field) {
  return field == SMART::kModelFamily || field == SMART::kModelName ||
         field == SMART::kSerial;
}

// Reads the members of `field` from `line`, usual one first: prints the
// tagged line of the usual member when the line holds it, and fills the
// slot on the first occurrence of a member, unless it is a fallback and
// the usual member has been shown.
void readField(SMART::Field field, std::string_view line) {
  for (const Member& member : kMembers) {
    std::string value;
    if (member.field != field || !memberValue(line, member.key, value))
      continue;
    if (isText(field)) value = unquoteText(value);
    if (!member.isFallback()) printLine(member.tag, value, '|');
    bool& shown =
        member.isFallback() ? fallbackShown[field] : usualShown[field];
    if (shown) continue;
    shown = true;
    if (member.isFallback() && usualShown[field]) continue;
    keep(field, value);
  }
}

// smartctl's exit status is a bit mask, and its manual names each bit. The
// first three say that smartctl could not read the disk, the next two that
// the disk is failing.
struct StatusBit {
  int bit;
  const char* meaning;
};
constexpr StatusBit kReadFailures[] = {
    {1 << 0, "command line did not parse"},
    {1 << 1,
     "device open failed, device did not return an IDENTIFY DEVICE "
     "structure, or device is in a low-power mode"},
    {1 << 2,
     "some SMART or other ATA command to the disk failed, or there was a "
     "checksum error in a SMART data structure"},
};
constexpr StatusBit kDiskFailing[] = {
    {1 << 3, "SMART status check returned \"DISK FAILING\""},
    {1 << 4, "found prefail Attributes <= threshold"},
};

// smartctl sets bit 0 alone and ends before it reads the disk, so with bit 0
// set no other bit is smartctl's word on the disk.
constexpr int kCommandLineBit = 1 << 0;

// The statuses the system gives for a program it could not execute: 126
// (found but not executable) and 127 (not found, as the loader gives for a
// missing library, or a wrapper for a missing command). smartctl never
// gives them: 127 holds bit 0 and more, and 126 says at once that the disk
// could not be opened and that it is failing.
bool couldNotExecute(int code) { return code == 126 || code == 127; }
constexpr const char* kNotExecuted =
    "not smartctl's own status: the tool could not be executed";

// The bits of `code` that are smartctl's word on the disk and so are to be
// decoded: none for a status from the system, bit 0 alone when it is set,
// and else every bit.
int bitsToDecode(int code) {
  if (couldNotExecute(code)) return 0;
  if (code & kCommandLineBit) return kCommandLineBit;
  return code;
}

// The meanings of the bits of `status` among `bits`, "; " between them;
// empty when none is set.
template <std::size_t N>
std::string meaningsOf(int status, const StatusBit (&bits)[N]) {
  std::string meanings;
  for (const StatusBit& bit : bits) {
    if (!(status & bit.bit)) continue;
    if (!meanings.empty()) meanings += "; ";
    meanings += bit.meaning;
  }
  return meanings;
}

// smartctl's own messages are a member of its top-level "smartctl" object.
constexpr std::string_view kSmartctlKey = "\"smartctl\": ";
constexpr std::string_view kMessagesKey = "\"messages\": ";
constexpr std::string_view kMessageTextKey = "\"string\": ";
constexpr std::string_view kSeverityKey = "\"severity\": ";
constexpr std::string_view kErrorSeverity = "\"error\"";

// Told "-n standby", smartctl leaves a disk in standby or sleep as it is,
// says so in a message that begins with one of these, gives a top-level
// "power_mode" member, and exits with bit 1 set.
constexpr std::string_view kAsleepMessages[] = {"Device is in STANDBY mode",
                                                "Device is in SLEEP mode"};
constexpr std::string_view kPowerModeKey = "\"power_mode\": ";
constexpr std::string_view kAsleepModes[] = {"standby", "sleep"};
constexpr int kOpenFailedBit = 1 << 1;

// Whether `text` holds `word`, whatever the case of its letters.
bool holdsWord(std::string_view text, std::string_view word) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
    std::size_t i = 0;
    while (i < word.size() && lower(text[at + i]) == word[i]) ++i;
    if (i == word.size()) return true;
  }
  return false;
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
  return usualShown[field] || fallbackShown[field];
}

void SMART::clearSlots() {
  modelFamily.clear();
  modelName.clear();
  serial.clear();
  capacity = edition::Capacity{};
  errorCount = 0;
  powerOnHours = 0;
  KELVARO_COUNTER_NAME(powerCycle, spinUpCount) = 0;
  for (int field = 0; field < kFieldCount; ++field) {
    usualShown[field] = false;
    fallbackShown[field] = false;
  }
}

std::optional<int> SMART::exitStatus;
bool SMART::timedOut = false;
bool SMART::noWake = false;
bool SMART::asleep = false;
std::vector<std::string> SMART::notes;
Health SMART::health;

void SMART::readSMARTData(Drive drive) {
  clearSlots();
  exitStatus.reset();
  timedOut = false;
  asleep = false;
  notes.clear();
  ErrorMessages messages;
  SmartctlOutput output;
  // A smartctl that runs past the time limit, or is ended by a signal, may
  // have printed values it never finished reading: its tagged lines wait
  // until it has ended. On a read error runTool stops the run, after the
  // lines read so far.
  holdLines();
  const ToolResult run = runTool(kSmartctl, smartctlArguments(drive.getPath()),
                                 [&messages, &output](std::string_view line) {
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
    notes.push_back(drive.getPath() + ": smartctl ran past " +
                    timeLimitText(run.timeLimitSeconds) +
                    (run.leftBehind
                         ? " and did not end when killed: it is left behind"
                         : " and was ended") +
                    "; the disk's values are left out");
  } else {
    if (run.waitStatus && WIFEXITED(*run.waitStatus))
      exitStatus = WEXITSTATUS(*run.waitStatus);
    if (asleep)
      notes = {drive.getPath() + " is in standby: not woken"};
    else if (run.waitStatus)
      notes = smartctlNotes(drive.getPath(), *run.waitStatus, messages.texts());
  }
  SmartctlEnd end;
  end.exitStatus = exitStatus;
  if (signalled) end.signal = WTERMSIG(*run.waitStatus);
  end.timedOut = run.timedOut;
  end.asleep = asleep;
  health = judgeHealth(end, output);
  if (auto note = healthNote(drive.getPath(), health))
    notes.push_back(std::move(*note));
  for (const std::string& note : notes) printNote(note);
}

void SMART::parseLine(std::string_view line) {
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
  readField(kModelFamily, line);
}

void SMART::parseModelName(std::string_view line) {
  readField(kModelName, line);
}

void SMART::parseSerial(std::string_view line) { readField(kSerial, line); }

void SMART::parseCapacity(std::string_view line) { readField(kCapacity, line); }

void SMART::parseErrorCount(std::string_view line) {
  readField(kErrorCount, line);
}

void SMART::parsePowerOnHours(std::string_view line) {
  readField(kPowerOnHours, line);
}

void SMART::KELVARO_COUNTER_NAME(parsePowerCycle,
                                 parseSpinUpCount)(std::string_view line) {
  readField(kCounter, line);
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
    for (const Member& member : kMembers) {
      const std::string_view name = member.name();
      if (closingQuote > name.size() &&
          line[closingQuote - name.size() - 1] == '"' &&
          std::string_view(line.data() + closingQuote - name.size(),
                           name.size()) == name)
        return true;
    }
  }
  return false;
}

void ErrorMessages::readMember(std::string_view line) {
  // One member per line: what a line holds starts after its indentation.
  std::size_t first = 0;
  while (first < line.size() && (line[first] == ' ' || line[first] == '\t'))
    ++first;
  std::size_t end = line.size();
  while (end > first && (line[end - 1] == ' ' || line[end - 1] == '\t' ||
                         line[end - 1] == '\r' || line[end - 1] == '\n'))
    --end;
  if (first == end) return;
  const std::string_view member = line.substr(first, end - first);
  if (member[0] == '}' || member[0] == ']') {
    if (inMessages && depth == 4) endMessage();
    if (inMessages && depth == 3) inMessages = false;
    if (inSmartctl && depth == 2) {
      inSmartctl = false;
      done = true;
    }
    --depth;
    return;
  }
  if (member.back() == '{' || member.back() == '[') {
    if (depth == 1)
      inSmartctl =
          !done && member.compare(0, kSmartctlKey.size(), kSmartctlKey) == 0;
    else if (inSmartctl && depth == 2)
      inMessages = member.compare(0, kMessagesKey.size(), kMessagesKey) == 0;
    else if (inMessages && depth == 3)
      endMessage();  // a message begins with nothing shown
    ++depth;
    return;
  }
  std::string value;
  if (depth == 1 &&
      member.compare(0, kPowerModeKey.size(), kPowerModeKey) == 0 &&
      memberValue(member, kPowerModeKey, value)) {
    for (const std::string_view mode : kAsleepModes)
      if (holdsWord(value, mode)) standbyPowerMode = true;
    return;
  }
  if (!inMessages || depth != 4) return;
  if (memberValue(member, kMessageTextKey, value)) {
    text = unquoteText(value);
    hasText = true;
  } else if (memberValue(member, kSeverityKey, value)) {
    isError = value == kErrorSeverity;
  }
}

void ErrorMessages::endMessage() {
  for (const std::string_view start : kAsleepMessages)
    if (hasText && text.compare(0, start.size(), start) == 0)
      standbyMessage = true;
  if (hasText && isError) found.push_back(text);
  hasText = false;
  text.clear();
  isError = false;
}

std::vector<std::string> smartctlNotes(const std::string& path, int waitStatus,
                                       const std::vector<std::string>& errors) {
  const std::string start = path + ": ";
  if (WIFSIGNALED(waitStatus))
    return {start + "smartctl was ended by signal " +
            std::to_string(WTERMSIG(waitStatus)) +
            "; the disk's values are left out"};
  const int code = WEXITSTATUS(waitStatus);
  const std::string status = "smartctl exit status " + std::to_string(code);
  const int bits = bitsToDecode(code);
  std::vector<std::string> notes;
  const std::string readFailures =
      couldNotExecute(code) ? kNotExecuted : meaningsOf(bits, kReadFailures);
  if (!readFailures.empty()) {
    std::string note = start + status + " (" + readFailures + ")";
    for (std::size_t i = 0; i < errors.size(); ++i)
      note += (i == 0 ? ": " : "; ") + visiblyQuoted(errors[i]);
    notes.push_back(note);
  }
  const std::string failing = meaningsOf(bits, kDiskFailing);
  if (!failing.empty())
    notes.push_back(start + "warning: the disk is failing: " + status + " (" +
                    failing + ")");
  return notes;
}

bool saysAsleep(int code, const ErrorMessages& messages) {
  return (bitsToDecode(code) & kOpenFailedBit) && messages.saidAsleep();
}

bool saysDiskFailing(int code) {
  return !meaningsOf(bitsToDecode(code), kDiskFailing).empty();
}

bool memberValue(std::string_view line, std::string_view key,
                 std::string& value) {
  const std::size_t at = line.find(key);
  if (at == std::string_view::npos) return false;
  std::string_view rest = line.substr(at + key.size());
  const std::size_t last = rest.find_last_not_of(" \t\r\n");
  rest = last == std::string_view::npos ? std::string_view()
                                        : rest.substr(0, last + 1);
  if (!rest.empty() && rest.back() == ',') rest.remove_suffix(1);
  value.assign(rest);
  return true;
}

std::string unquoteText(std::string_view value) {
  if (value.size() < 2 || value.front() != '"' || value.back() != '"')
    return std::string(value);
  const std::string_view inner = value.substr(1, value.size() - 2);
  std::string text;
  text.reserve(inner.size());
  for (std::size_t i = 0; i < inner.size(); ++i) {
    const char next = i + 1 < inner.size() ? inner[i + 1] : '\0';
    if (inner[i] == '\\' && (next == '"' || next == '\\' || next == '/')) {
      text += next;
      ++i;
      continue;
    }
    text += inner[i];
  }
  return text;
}

std::uint64_t leadingCount(std::string_view text, std::uint64_t max) {
  std::size_t i = text.find_first_not_of(" \t\n\v\f\r");
  if (i == std::string_view::npos) return 0;
  if (text[i] == '-') return 0;
  if (text[i] == '+') ++i;
  std::uint64_t count = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const unsigned digit = static_cast<unsigned>(text[i] - '0');
    if (count > (max - digit) / 10) return max;
    count = count * 10 + digit;
  }
  return count;
}
