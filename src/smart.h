#ifndef KELVARO_SMART_H_
#define KELVARO_SMART_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "drive.h"

/// Reads one disk's SMART data from `./smartctl --json -a <path>`. Never
/// instantiated: the reader and its seven extractors are class-wide, and so
/// is the state they fill, one set of slots per process.
///
/// smartctl prints one JSON member per line, so each extractor looks at one
/// output line for its key and, when the line holds it, prints the value as a
/// tagged line ("Serial |...|"). Every occurrence prints. The first
/// occurrence of each key in a disk's output also fills that key's slot, since
/// later ones belong to nested records (a self-test entry's "hours", an NVMe
/// namespace's "bytes") rather than to the disk itself. readSMARTData empties
/// the slots before each disk, so they hold that disk's values only when it
/// returns.
///
/// Two slots have a fallback member, which SCSI disks print instead of the
/// usual one: "scsi_model_name" for the model name and
/// "accumulated_start_stop_cycles" for the counter. The first fallback fills
/// the slot while the disk's output has shown no member of the usual name;
/// such a member, wherever it comes, takes the slot back. A fallback prints no
/// tagged line.
///
/// If smartctl cannot be started, the process ends with status 1, silently.
class SMART {
 public:
  SMART() = delete;

  static void readSMARTData(Drive drive);
  /// Applies the seven extractors, in order, to one line of smartctl's
  /// output, as readSMARTData does with every line it reads: prints and
  /// fills exactly what they would. Only the members the line holds are
  /// looked at.
  static void parseLine(const std::string& line);

  // Each extractor reads its own slot's members from one line: the usual
  // one and, for the model name and the counter, the fallback.
  static void parseModelFamily(std::string line);
  static void parseModelName(std::string line);
  static void parseSerial(std::string line);
  static void parseCapacity(std::string line);
  static void parseErrorCount(std::string line);
  static void parsePowerOnHours(std::string line);
#ifdef KELVARO_SPINUP
  static void parseSpinUpCount(std::string line);
#else
  static void parsePowerCycle(std::string line);
#endif

  /// Empties every slot; the next occurrence of each key fills it again.
  static void clearSlots();

  static std::string modelFamily;
  static std::string modelName;
  static std::string serial;
  static Drive::Capacity capacity;
  static std::uint32_t errorCount;
  static std::uint32_t powerOnHours;
#ifdef KELVARO_SPINUP
  static std::uint32_t spinUpCount;
#else
  static std::uint32_t powerCycle;
#endif
};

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

#endif  // KELVARO_SMART_H_
