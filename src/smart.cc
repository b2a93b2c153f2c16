#include "smart.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>

#include "app.h"
#include "command.h"
#include "output.h"

namespace {

// The keys carry the quotes around the member name and the ": " after it, so
// "hours" matches neither "lifetime_hours" nor "power_on_hours", and
// "model_name" does not match "scsi_model_name".
constexpr std::string_view kModelFamilyKey = "\"model_family\": ";
constexpr std::string_view kModelNameKey = "\"model_name\": ";
constexpr std::string_view kSerialKey = "\"serial_number\": ";
constexpr std::string_view kCapacityKey = "\"bytes\": ";
constexpr std::string_view kErrorCountKey = "\"error_count_total\": ";
constexpr std::string_view kPowerOnHoursKey = "\"hours\": ";
constexpr std::string_view kCounterKey = "\"power_cycle_count\": ";

constexpr const char* kSmartctl = "./smartctl";

// smartctl counts spin-ups and power cycles with the same member; the two
// editions only name it differently.
#ifdef KELVARO_SPINUP
constexpr std::string_view kCounterTag = "SpinUpCount |";
#else
constexpr std::string_view kCounterTag = "PowerCycle |";
#endif

// The error count is kept as a signed 32-bit number would hold it.
constexpr std::uint64_t kMaxErrorCount = std::numeric_limits<std::int32_t>::max();
constexpr std::uint64_t kMaxCount32 = std::numeric_limits<std::uint32_t>::max();

// Which slots the current disk's output has filled already: only the first
// occurrence of a key counts for the record.
enum Slot {
  kFamilySlot,
  kNameSlot,
  kSerialSlot,
  kCapacitySlot,
  kErrorCountSlot,
  kHoursSlot,
  kCounterSlot,
  kSlotCount
};
bool filled[kSlotCount];

// Each slot's key, so that the reader can tell which extractors a line needs.
constexpr std::string_view kKeys[kSlotCount] = {
    kModelFamilyKey, kModelNameKey,    kSerialKey, kCapacityKey,
    kErrorCountKey,  kPowerOnHoursKey, kCounterKey};

// The slots whose member name ends in a given character, one bit per slot.
// A member of another name can be skipped on one look at that character.
constexpr std::array<unsigned char, 256> kSlotsByLastChar = [] {
  std::array<unsigned char, 256> slots{};
  for (unsigned slot = 0; slot < kSlotCount; ++slot) {
    const std::string_view key = kKeys[slot];  // '"' name '"' ':' ' '
    slots[static_cast<unsigned char>(key[key.size() - 4])] |= 1u << slot;
  }
  return slots;
}();

// True the first time `slot` is claimed for the current disk.
bool claim(Slot slot) {
  if (filled[slot]) return false;
  filled[slot] = true;
  return true;
}

// The keys `line` holds, one bit per slot. Most of smartctl's lines hold
// none of them, and an extractor handed a line without its key would copy
// the line only to find nothing in it, so the reader hands each line only to
// the extractors whose key it holds. Every key ends in '": ', so only the
// places where the line has that need a closer look.
unsigned keysIn(std::string_view line) {
  unsigned keys = 0;
  for (std::size_t colon = line.find(':'); colon != std::string_view::npos;
       colon = line.find(':', colon + 1)) {
    if (colon < 2 || line[colon - 1] != '"' || colon + 1 == line.size() ||
        line[colon + 1] != ' ')
      continue;
    const unsigned maybe =
        kSlotsByLastChar[static_cast<unsigned char>(line[colon - 2])];
    if (maybe == 0) continue;
    const std::size_t end = colon + 2;
    for (unsigned slot = 0; slot < kSlotCount; ++slot) {
      const std::string_view key = kKeys[slot];
      if ((maybe & 1u << slot) && end >= key.size() &&
          line[end - key.size()] == '"' &&
          line.substr(end - key.size(), key.size()) == key)
        keys |= 1u << slot;
    }
  }
  return keys;
}

bool holds(unsigned keys, Slot slot) { return keys & 1u << slot; }

void printTagged(std::string_view tag, const std::string& value) {
  printLine(tag, value, '|');
}

// Prints the tagged line for a text member and keeps its first value.
void takeText(const std::string& line, std::string_view key,
              std::string_view tag, Slot slot, std::string& target) {
  std::string value;
  if (!memberValue(line, key, value)) return;
  value = unquoteText(value);
  printTagged(tag, value);
  if (claim(slot)) target = value;
}

// Prints the tagged line for a 32-bit counter and keeps its first value.
void takeCount(const std::string& line, std::string_view key,
               std::string_view tag, Slot slot, std::uint64_t max,
               std::uint32_t& target) {
  std::string value;
  if (!memberValue(line, key, value)) return;
  printTagged(tag, value);
  if (claim(slot)) target = static_cast<std::uint32_t>(leadingCount(value, max));
}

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
  modelFamily.clear();
  modelName.clear();
  serial.clear();
  capacity = Drive::Capacity{};
  errorCount = 0;
  powerOnHours = 0;
#ifdef KELVARO_SPINUP
  spinUpCount = 0;
#else
  powerCycle = 0;
#endif
  for (bool& slot : filled) slot = false;
}

void SMART::readSMARTData(Drive drive) {
  clearSlots();
  requireTool(kSmartctl);
  int error;
  {
    Command smartctl(std::string(kSmartctl) + " --json -a " +
                     shellQuote(drive.getPath()));
    if (!smartctl.started()) std::exit(1);  // no pipe or no child: stop
    std::string line;
    while (smartctl.readLine(line)) parseLine(line);
    error = smartctl.readError();
  }
  // Values cut short would reach the report as facts.
  if (error != 0) {
    stopWithError(std::string("cannot read the output of ") + kSmartctl +
                  ": " + std::strerror(error));
  }
}

void SMART::parseLine(const std::string& line) {
  const unsigned keys = keysIn(line);
  if (keys == 0) return;
  if (holds(keys, kFamilySlot)) parseModelFamily(line);
  if (holds(keys, kNameSlot)) parseModelName(line);
  if (holds(keys, kSerialSlot)) parseSerial(line);
  if (holds(keys, kCapacitySlot)) parseCapacity(line);
  if (holds(keys, kErrorCountSlot)) parseErrorCount(line);
  if (holds(keys, kHoursSlot)) parsePowerOnHours(line);
#ifdef KELVARO_SPINUP
  if (holds(keys, kCounterSlot)) parseSpinUpCount(line);
#else
  if (holds(keys, kCounterSlot)) parsePowerCycle(line);
#endif
}

void SMART::parseModelFamily(std::string line) {
  takeText(line, kModelFamilyKey, "ModelFamily |", kFamilySlot, modelFamily);
}

void SMART::parseModelName(std::string line) {
  takeText(line, kModelNameKey, "ModelName |", kNameSlot, modelName);
}

void SMART::parseSerial(std::string line) {
  takeText(line, kSerialKey, "Serial |", kSerialSlot, serial);
}

void SMART::parseCapacity(std::string line) {
  std::string value;
  if (!memberValue(line, kCapacityKey, value)) return;
  printTagged("Capacity |", value);
  if (!claim(kCapacitySlot)) return;
#ifdef KELVARO_SPINUP
  capacity = value;
#else
  capacity = leadingCount(value, std::numeric_limits<std::uint64_t>::max());
#endif
}

void SMART::parseErrorCount(std::string line) {
  takeCount(line, kErrorCountKey, "ErrorCount |", kErrorCountSlot,
            kMaxErrorCount, errorCount);
}

void SMART::parsePowerOnHours(std::string line) {
  takeCount(line, kPowerOnHoursKey, "PowerOnHours |", kHoursSlot, kMaxCount32,
            powerOnHours);
}

#ifdef KELVARO_SPINUP
void SMART::parseSpinUpCount(std::string line) {
  takeCount(line, kCounterKey, kCounterTag, kCounterSlot, kMaxCount32,
            spinUpCount);
}
#else
void SMART::parsePowerCycle(std::string line) {
  takeCount(line, kCounterKey, kCounterTag, kCounterSlot, kMaxCount32,
            powerCycle);
}
#endif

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
