// SPDX-License-Identifier: GPL-2.0-or-later
#ifndef KELVARO_SMARTCTL_STATUS_H_
#define KELVARO_SMARTCTL_STATUS_H_

#include <string>
#include <string_view>
#include <vector>

// What a smartctl run says of itself and of the disk: its own error
// messages, the disk left asleep, and the notes on its exit status.

/// Gathers smartctl's own error messages from its JSON output, one line at
/// a time: the "string" of every object in the "messages" array of the
/// top-level "smartctl" object whose "severity" is "error", as text, in
/// output order. Other messages (warnings, information), and "messages"
/// members anywhere else, are left out. Like the reader, it relies on one
/// member per line: a member begins its line, a line that opens an object
/// or array ends with its "{" or "[", and one that closes it begins with
/// its "}" or "]". Once the "smartctl" object has closed, only the
/// top-level members are looked at.
class ErrorMessages {
 public:
  void read(std::string_view line) { readMember(line); }
  const std::vector<std::string>& texts() const { return found; }
  /// Whether smartctl said that it left the disk in standby or sleep: a
  /// message of any severity that begins "Device is in STANDBY mode" or
  /// "Device is in SLEEP mode", or a top-level "power_mode" member whose
  /// text holds STANDBY or SLEEP (in any case).
  bool saidAsleep() const { return standbyMessage || standbyPowerMode; }

 private:
  void readMember(std::string_view line);
  // Ends the current message object, keeping its text if it is an error.
  void endMessage();

  // How many objects and arrays the lines so far have opened and not
  // closed: 1 inside the document's object, 2 inside the "smartctl"
  // object, 3 inside its "messages" array, 4 inside one message.
  int depth = 0;
  bool inSmartctl = false;
  bool inMessages = false;
  bool done = false;
  // What the current message object has shown so far.
  bool hasText = false;
  std::string text;
  bool isError = false;
  std::vector<std::string> found;
  bool standbyMessage = false;
  bool standbyPowerMode = false;
};

/// The notes for a person about one smartctl run for the disk `path`, each
/// to be written on standard error after "kelvaro: "; none when there is
/// nothing to say. `waitStatus` is how the run ended, as waitpid without
/// WUNTRACED gives it (an exit or a signal); `errors` are smartctl's own
/// error messages.
/// - Bits 0 to 2 of the exit status mean that smartctl could not read the
///   disk: one note names the bits set and quotes the messages.
/// - Bits 3 and 4 mean that the disk is failing: one warning.
/// - Bit 0 (the command line did not parse) is set alone: smartctl stops
///   before it reads the disk. With bit 0 set no other bit is decoded.
/// - 126 and 127 are the system's statuses for a program that could not be
///   executed: one note says so, and no bit is decoded.
/// - A run ended by a signal gets exactly one note, which names the signal
///   and says that the disk's values are left out; its status holds no bits
///   to decode.
std::vector<std::string> smartctlNotes(const std::string& path, int waitStatus,
                                       const std::vector<std::string>& errors);

/// Whether a smartctl that ended with exit status `code` left the disk in
/// standby or sleep: bit 1 (the device could not be opened, or is in a
/// low-power mode), decoded as smartctlNotes decodes it, together with
/// smartctl's word for it (ErrorMessages::saidAsleep). Bit 1 alone is a disk
/// that could not be opened.
bool saysAsleep(int code, const ErrorMessages& messages);

/// Bits of smartctl's exit status that say its output holds nothing of the
/// disk: bit 0, the command line did not parse (smartctl then stops before
/// it reads the disk, and no other bit is its word), and bit 1, the device
/// could not be opened.
constexpr int kSmartctlCommandLineBit = 1 << 0;
constexpr int kSmartctlOpenFailedBit = 1 << 1;

/// Whether `code` is a status the system gives for a program it could not
/// execute (126, 127), never smartctl's own.
bool couldNotExecute(int code);

/// The meanings of the failing bits (3 and 4) set in `code`, "; " between
/// them, as smartctl's manual names them; empty when neither is set.
std::string failingMeanings(int code);

/// Whether smartctl's exit status `code` says that the disk is failing (bit
/// 3 or 4 set, bit 0 clear, and not a status of the system's), as the
/// warning among smartctlNotes does.
bool saysDiskFailing(int code);

#endif  // KELVARO_SMARTCTL_STATUS_H_
