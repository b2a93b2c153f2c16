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
#include "fields.h"
#include "health.h"
#include "nvme.h"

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
  /// Set by the caller: the next disk read is an NVMe drive, whose health
  /// log nvmeHealth then gives.
  static bool readNvmeHealth;
  /// The NVMe health log of the last readSMARTData's disk when
  /// readNvmeHealth was set and smartctl's output stands, read in the
  /// verdict's parse; else all none.
  static NvmeHealthLog nvmeHealth;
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

#endif  // KELVARO_SMART_H_
