// SPDX-License-Identifier: GPL-2.0-or-later
#ifndef KELVARO_SMART_H_
#define KELVARO_SMART_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drive.h"
#include "edition.h"
#include "health.h"

/// Reads one disk's SMART data from `./smartctl --json -a <path>`. Never
/// instantiated: the reader and its seven extractors are class-wide, and so
/// is the state they fill, one set of slots per process.
///
/// smartctl prints one JSON member per line. readSMARTData hands every line
/// of its output to the seven extractors in turn (parseLine); each looks in
/// the line for its key anywhere and, when the line holds it, prints the
/// value as a tagged line ("Serial |...|"). Every occurrence prints. The
/// first occurrence of each key in a disk's output also fills that key's
/// slot, since later ones belong to nested records (a self-test entry's
/// "hours", an NVMe namespace's "bytes") rather than to the disk itself.
/// readSMARTData empties the slots before each disk, so they hold that
/// disk's values only when it returns, and `found` tells which of them
/// smartctl printed at all.
///
/// Two slots have a fallback member, which SCSI disks print instead of the
/// usual one: "scsi_model_name" for the model name and
/// "accumulated_start_stop_cycles" for the counter. The first fallback fills
/// the slot while the disk's output has shown no member of the usual name;
/// such a member, wherever it comes, takes the slot back. A fallback prints no
/// tagged line.
///
/// When smartctl reports that it could not read the disk, or that the disk is
/// failing, or was ended by a signal, readSMARTData writes notes on standard
/// error (smartctlNotes). Standard output never shows any of that.
///
/// The tagged lines of a disk are held back until smartctl has ended: a
/// smartctl that runs past the time limit is ended, its lines are never
/// printed, the slots are emptied (the disk's block shows nothing found) and
/// a note names the disk and the limit; the run goes on. One ended by a
/// signal loses its lines and values in the same way, and its note names
/// the signal. A smartctl that
/// cannot be started or executed, or whose output cannot be read whole
/// (what was read is printed first), stops the run with an "[ERROR] " line.
class SMART {
 public:
  SMART() = delete;

  /// The seven values, as `found` is indexed.
  enum Field {
    kModelFamily,
    kModelName,
    kSerial,
    kCapacity,
    kErrorCount,
    kPowerOnHours,
    kCounter,  // the power-cycle count, or the spin-up count; the last
  };
  /// How many values there are: one past the last of Field.
  static constexpr int kFieldCount = kCounter + 1;

  static void readSMARTData(Drive drive);
  /// When set, smartctl is also given "-n standby", so that it leaves a
  /// disk in standby or sleep as it is instead of spinning it up.
  static bool noWake;
  /// Whether the last readSMARTData's smartctl found the disk in standby or
  /// sleep and left it so (saysAsleep): its values are left out, and one
  /// note says so instead of smartctlNotes.
  static bool asleep;
  /// How the last readSMARTData's smartctl ended: its exit status, empty
  /// when it was ended by a signal or at the time limit; whether it ran past
  /// the limit; and the notes written for that disk on standard error
  /// (without the leading "kelvaro: ").
  static std::optional<int> exitStatus;
  static bool timedOut;
  static std::vector<std::string> notes;
  /// The verdict on the last readSMARTData's disk, from smartctl's whole
  /// output and how it ended (judgeHealth). A disk at warn or fail gets one
  /// note more, the last, with the reasons (healthNote).
  static Health health;
  /// Applies the seven extractors, in order, to one line of smartctl's
  /// output, as readSMARTData does with every line it reads. A line that
  /// holds none of their keys is passed over at once.
  static void parseLine(std::string_view line);

  // Each extractor reads its own slot's members from one line: the usual
  // one and, for the model name and the counter, the fallback.
  static void parseModelFamily(std::string_view line);
  static void parseModelName(std::string_view line);
  static void parseSerial(std::string_view line);
  static void parseCapacity(std::string_view line);
  static void parseErrorCount(std::string_view line);
  static void parsePowerOnHours(std::string_view line);
  static void KELVARO_COUNTER_NAME(parsePowerCycle,
                                   parseSpinUpCount)(std::string_view line);

  /// Empties every slot and clears `found`; the next occurrence of each key
  /// fills them again.
  static void clearSlots();

  static std::string modelFamily;
  static std::string modelName;
  static std::string serial;
  static edition::Capacity capacity;
  static std::uint32_t errorCount;
  static std::uint32_t powerOnHours;
  static std::uint32_t KELVARO_COUNTER_NAME(powerCycle, spinUpCount);

  /// Whether the output since the slots were last cleared held the member
  /// of `field`, or its fallback: a slot left empty or 0 then means that
  /// smartctl printed no such value, not that the value is empty or 0.
  static bool found(Field field);
};

/// Whether `line` holds the key of one of the members the extractors look
/// for (their quoted name, a colon and a blank), anywhere in it.
bool holdsMemberKey(std::string_view line);

/// The value of the member whose `key` (quoted name, colon, blank) occurs in
/// `line`: what follows the key, less trailing white space and then one
/// trailing comma. False when the line does not hold the key.
bool memberValue(std::string_view line, std::string_view key,
                 std::string& value);

/// A JSON string value as text: when `value` is enclosed in double quotes,
/// drops them and turns \" \\ and \/ into the character they stand for. Every
/// other escape stays as written, so no control character reaches the
/// terminal. Anything else comes back unchanged.
std::string unquoteText(std::string_view value);

/// The number that `text` starts with, read as strtoull does (leading white
/// space, an optional sign, decimal digits), but 0 when there are no digits or
/// the number is negative, and `max` when it is larger than `max`.
std::uint64_t leadingCount(std::string_view text, std::uint64_t max);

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

/// Whether smartctl's exit status `code` says that the disk is failing (bit
/// 3 or 4 set, bit 0 clear, and not a status of the system's), as the
/// warning among smartctlNotes does.
bool saysDiskFailing(int code);

#endif  // KELVARO_SMART_H_
