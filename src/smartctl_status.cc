// SPDX-License-Identifier: GPL-2.0-or-later
#include "smartctl_status.h"

#include <sys/wait.h>

#include <cstddef>

#include "member_text.h"
#include "output.h"

namespace {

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

constexpr const char* kNotExecuted =
    "not smartctl's own status: the tool could not be executed";

// The bits of `code` that are smartctl's word on the disk and so are to be
// decoded: none for a status from the system, bit 0 alone when it is set,
// and else every bit.
int bitsToDecode(int code) {
  if (couldNotExecute(code)) return 0;
  if (code & kSmartctlCommandLineBit) return kSmartctlCommandLineBit;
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

}  // namespace

// The statuses the system gives for a program it could not execute: 126
// (found but not executable) and 127 (not found, as the loader gives for a
// missing library, or a wrapper for a missing command). smartctl never
// gives them: 127 holds bit 0 and more, and 126 says at once that the disk
// could not be opened and that it is failing.
bool couldNotExecute(int code) { return code == 126 || code == 127; }

std::string failingMeanings(int code) { return meaningsOf(code, kDiskFailing); }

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
  const std::string start = visiblyQuotedIfNeeded(path) + ": ";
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
  return (bitsToDecode(code) & kSmartctlOpenFailedBit) && messages.saidAsleep();
}

bool saysDiskFailing(int code) {
  return !meaningsOf(bitsToDecode(code), kDiskFailing).empty();
}
