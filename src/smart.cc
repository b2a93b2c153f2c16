#include "smart.h"

#include <sys/wait.h>

#include <limits>

#include "command.h"
#include "output.h"

namespace {

// What a member's value is, and so how it is printed and kept.
enum class Kind {
  kText,        // a JSON string: printed and kept without its quotes
  kCount,       // a count, kept up to what its slot holds (a text slot, the
                // spin-up edition's capacity, keeps it as printed)
  kErrorCount,  // a count kept as a signed 32-bit number would hold it
};

// One of SMART's class-wide slots, whichever of its three types it has.
class SlotRef {
 public:
  constexpr SlotRef(std::string* slot) : text(slot) {}
  constexpr SlotRef(std::uint64_t* slot) : wide(slot) {}
  constexpr SlotRef(std::uint32_t* slot) : count(slot) {}

  constexpr bool operator==(const SlotRef& other) const {
    return text == other.text && wide == other.wide && count == other.count;
  }

  void clear() const {
    if (text) text->clear();
    if (wide) *wide = 0;
    if (count) *count = 0;
  }

  // Keeps the value text of a member of `kind`.
  void keep(Kind kind, const std::string& value) const {
    if (text) *text = value;
    if (wide) *wide = leadingCount(value, kMax64);
    if (count)
      *count = static_cast<std::uint32_t>(leadingCount(
          value, kind == Kind::kErrorCount ? kMaxErrorCount : kMax32));
  }

 private:
  static constexpr std::uint64_t kMax64 =
      std::numeric_limits<std::uint64_t>::max();
  static constexpr std::uint64_t kMax32 =
      std::numeric_limits<std::uint32_t>::max();
  // The error count is kept as a signed 32-bit number would hold it.
  static constexpr std::uint64_t kMaxErrorCount =
      std::numeric_limits<std::int32_t>::max();

  std::string* text = nullptr;
  std::uint64_t* wide = nullptr;
  std::uint32_t* count = nullptr;
};

constexpr const char* kSmartctl = "./smartctl";

// smartctl counts spin-ups and power cycles with the same member; the two
// editions only name it differently.
#ifdef KELVARO_SPINUP
constexpr std::string_view kCounterTag = "SpinUpCount |";
constexpr SlotRef kCounterSlot = &SMART::spinUpCount;
#else
constexpr std::string_view kCounterTag = "PowerCycle |";
constexpr SlotRef kCounterSlot = &SMART::powerCycle;
#endif

// A member of smartctl's output that fills a slot.
struct Member {
  // The quoted member name, a colon and a blank, so that "hours" matches
  // neither "lifetime_hours" nor "power_on_hours", and "model_name" does not
  // match "scsi_model_name".
  std::string_view key;
  // What the tagged line starts with. A fallback has none: it prints no
  // tagged line.
  std::string_view tag;
  SlotRef slot;
  Kind kind;

  constexpr bool isFallback() const { return tag.empty(); }
};

// Every member the reader knows, in the order the extractors are applied to
// each line. A fallback comes right after the member it stands in for.
constexpr Member kMembers[] = {
    {"\"model_family\": ", "ModelFamily |", &SMART::modelFamily, Kind::kText},
    {"\"model_name\": ", "ModelName |", &SMART::modelName, Kind::kText},
    // smartctl 7.3 and 7.4 print no model_name for SCSI disks.
    {"\"scsi_model_name\": ", "", &SMART::modelName, Kind::kText},
    {"\"serial_number\": ", "Serial |", &SMART::serial, Kind::kText},
    {"\"bytes\": ", "Capacity |", &SMART::capacity, Kind::kCount},
    {"\"error_count_total\": ", "ErrorCount |", &SMART::errorCount,
     Kind::kErrorCount},
    {"\"hours\": ", "PowerOnHours |", &SMART::powerOnHours, Kind::kCount},
    {"\"power_cycle_count\": ", kCounterTag, kCounterSlot, Kind::kCount},
    // SCSI disks count start-stop cycles instead of power cycles.
    {"\"accumulated_start_stop_cycles\": ", "", kCounterSlot, Kind::kCount},
};
constexpr std::size_t kMemberCount = sizeof kMembers / sizeof kMembers[0];
static_assert(kMemberCount <= sizeof(unsigned) * 8, "one bit per member");

// The row of the member that the fallback in row `fallback` stands in for:
// the one before it, with the same slot.
constexpr std::size_t primaryOf(std::size_t fallback) {
  return fallback > 0 && !kMembers[fallback - 1].isFallback() &&
                 kMembers[fallback - 1].slot == kMembers[fallback].slot
             ? fallback - 1
             : kMemberCount;
}

constexpr bool eachFallbackFollowsItsPrimary() {
  for (std::size_t row = 0; row < kMemberCount; ++row)
    if (kMembers[row].isFallback() && primaryOf(row) == kMemberCount)
      return false;
  return true;
}
static_assert(eachFallbackFollowsItsPrimary(),
              "a fallback sits right after the member it stands in for");

// Which members the current disk's output has shown so far, one per row of
// kMembers: only the first occurrence of each can fill a slot.
bool shown[kMemberCount];

// The rows whose key `line` holds, one bit per row. Most of smartctl's
// lines hold none of them, and an extractor handed a line without its key
// would copy the line only to find nothing in it, so the reader hands each
// line only to the rows whose key it holds. Every key ends in '": ', so only
// the places where the line has that need a closer look, and there only the
// rows whose member name ends in the character before them and whose key
// would start at a double quote.
unsigned keysIn(std::string_view line) {
  unsigned rows = 0;
  for (std::size_t colon = line.find(':'); colon != std::string_view::npos;
       colon = line.find(':', colon + 1)) {
    if (colon < 2 || line[colon - 1] != '"' || colon + 1 == line.size() ||
        line[colon + 1] != ' ')
      continue;
    const std::size_t end = colon + 2;
    const char last = line[colon - 2];
    for (std::size_t row = 0; row < kMemberCount; ++row) {
      const std::string_view key = kMembers[row].key;  // '"' name '": '
      if (key[key.size() - 4] == last && end >= key.size() &&
          line[end - key.size()] == '"' &&
          line.compare(end - key.size(), key.size(), key) == 0)
        rows |= 1u << row;
    }
  }
  return rows;
}

// Reads the member of row `row` from `line`, if the line holds it: prints
// its tagged line, and fills its slot on its first occurrence, unless it is
// a fallback whose primary member has been shown.
void take(std::size_t row, const std::string& line) {
  const Member& member = kMembers[row];
  std::string value;
  if (!memberValue(line, member.key, value)) return;
  if (member.kind == Kind::kText) value = unquoteText(value);
  if (!member.isFallback()) printLine(member.tag, value, '|');
  if (shown[row]) return;
  shown[row] = true;
  if (member.isFallback() && shown[primaryOf(row)]) return;
  member.slot.keep(member.kind, value);
}

// Reads every member of one slot from `line`, in table order.
void takeSlot(SlotRef slot, const std::string& line) {
  for (std::size_t row = 0; row < kMemberCount; ++row)
    if (kMembers[row].slot == slot) take(row, line);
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

constexpr std::string_view kMessagesKey = "\"messages\": ";
constexpr std::string_view kMessageTextKey = "\"string\": ";
constexpr std::string_view kSeverityKey = "\"severity\": ";
constexpr std::string_view kErrorSeverity = "\"error\"";

}  // namespace

std::string SMART::modelFamily;
std::string SMART::modelName;
std::string SMART::serial;
Drive::Capacity SMART::capacity{};
std::uint32_t SMART::errorCount = 0;
std::uint32_t SMART::powerOnHours = 0;
#ifdef KELVARO_SPINUP
std::uint32_t SMART::spinUpCount = 0;
#else
std::uint32_t SMART::powerCycle = 0;
#endif

void SMART::clearSlots() {
  for (const Member& member : kMembers) member.slot.clear();
  for (bool& row : shown) row = false;
}

std::optional<int> SMART::exitStatus;
bool SMART::timedOut = false;
std::vector<std::string> SMART::notes;

void SMART::readSMARTData(Drive drive) {
  clearSlots();
  exitStatus.reset();
  timedOut = false;
  notes.clear();
  ErrorMessages messages;
  // A smartctl that runs past the time limit may have printed values it
  // never finished reading: its tagged lines wait until it has ended. On a
  // read error runTool stops the run, after the lines read so far.
  holdLines();
  const ToolResult run =
      runTool(kSmartctl, {"--json", "-a", drive.getPath()},
              [&messages](const std::string& line) {
                parseLine(line);
                messages.read(line);
              });
  if (run.timedOut) {
    dropHeldLines();
    clearSlots();
    timedOut = true;
    std::string note = drive.getPath() + ": smartctl ran past " +
                       timeLimitText() +
                       " and was ended; the disk's values are left out";
    if (run.leftBehind) note += "; it did not end when killed and is left behind";
    notes.push_back(note);
  } else {
    releaseHeldLines();
    if (run.waitStatus && WIFEXITED(*run.waitStatus))
      exitStatus = WEXITSTATUS(*run.waitStatus);
    if (run.waitStatus)
      notes = smartctlNotes(drive.getPath(), *run.waitStatus, messages.texts());
  }
  for (const std::string& note : notes) printNote(note);
}

void SMART::parseLine(const std::string& line) {
  const unsigned rows = keysIn(line);
  for (std::size_t row = 0; rows >> row != 0; ++row)
    if (rows >> row & 1u) take(row, line);
}

void SMART::parseModelFamily(std::string line) { takeSlot(&modelFamily, line); }

void SMART::parseModelName(std::string line) { takeSlot(&modelName, line); }

void SMART::parseSerial(std::string line) { takeSlot(&serial, line); }

void SMART::parseCapacity(std::string line) { takeSlot(&capacity, line); }

void SMART::parseErrorCount(std::string line) { takeSlot(&errorCount, line); }

void SMART::parsePowerOnHours(std::string line) {
  takeSlot(&powerOnHours, line);
}

#ifdef KELVARO_SPINUP
void SMART::parseSpinUpCount(std::string line) { takeSlot(kCounterSlot, line); }
#else
void SMART::parsePowerCycle(std::string line) { takeSlot(kCounterSlot, line); }
#endif

void ErrorMessages::read(std::string_view line) {
  // One member per line: what a line holds starts after its indentation.
  const std::size_t first = line.find_first_not_of(" \t");
  if (first == std::string_view::npos) return;
  const std::string_view member = line.substr(first);
  std::string value;
  if (!inMessages) {
    inMessages = member.compare(0, kMessagesKey.size(), kMessagesKey) == 0 &&
                 memberValue(member, kMessagesKey, value) && value == "[";
    return;
  }
  if (member[0] == '{' || member[0] == '}' || member[0] == ']') {
    endMessage();
    if (member[0] == ']') inMessages = false;
    return;
  }
  if (memberValue(member, kMessageTextKey, value)) {
    text = unquoteText(value);
    hasText = true;
  } else if (memberValue(member, kSeverityKey, value)) {
    isError = value == kErrorSeverity;
  }
}

void ErrorMessages::endMessage() {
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
            std::to_string(WTERMSIG(waitStatus))};
  if (!WIFEXITED(waitStatus)) return {};
  const int code = WEXITSTATUS(waitStatus);
  const std::string status = "smartctl exit status " + std::to_string(code);
  std::vector<std::string> notes;
  const std::string readFailures = meaningsOf(code, kReadFailures);
  if (!readFailures.empty()) {
    std::string note = start + status + " (" + readFailures + ")";
    for (std::size_t i = 0; i < errors.size(); ++i)
      note += (i == 0 ? ": " : "; ") + visiblyQuoted(errors[i]);
    notes.push_back(note);
  }
  const std::string failing = meaningsOf(code, kDiskFailing);
  if (!failing.empty())
    notes.push_back(start + "warning: the disk is failing: " + status + " (" +
                    failing + ")");
  return notes;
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
