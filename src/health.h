// SPDX-License-Identifier: GPL-2.0-or-later
#ifndef KELVARO_HEALTH_H_
#define KELVARO_HEALTH_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nvme.h"

/// The verdict on one disk's health: whether a person should act on it, with
/// every reason, one per rule that applies, in the program's words.
struct Health {
  enum class Verdict { kOk, kWarn, kFail, kUnknown };
  Verdict verdict = Verdict::kUnknown;
  std::vector<std::string> reasons;
};

/// Every verdict, in the order the metrics give their state set.
inline constexpr Health::Verdict kVerdicts[] = {
    Health::Verdict::kOk, Health::Verdict::kWarn, Health::Verdict::kFail,
    Health::Verdict::kUnknown};

/// The verdict's name as the documents and notes write it: "ok", "warn",
/// "fail" or "unknown".
std::string_view verdictName(Health::Verdict verdict);

/// smartctl's output for one disk, kept line by line as it is read, up to
/// kMaxOutput bytes; past that, nothing is kept and the verdict is unknown.
/// A plain value.
class SmartctlOutput {
 public:
  /// The most a disk's output may hold to be judged. smartctl's largest
  /// outputs for a disk are some tens of kilobytes.
  static constexpr std::size_t kMaxOutput = 8u << 20;

  void add(std::string_view line);
  void startOver();
  const std::string& text() const { return kept; }
  bool tooLarge() const { return overflowed; }

 private:
  std::string kept;
  bool overflowed = false;
};

/// How one smartctl run for a disk ended, as the verdict needs it.
struct SmartctlEnd {
  std::optional<int> exitStatus;  // none: ended by a signal or the limit
  std::optional<int> signal;      // the signal that ended it
  bool timedOut = false;
  bool asleep = false;  // left in standby or sleep under --no-wake
};

/// The verdict on the disk from its smartctl run, by the first rule that
/// applies:
/// - unknown: the disk was not read (the time limit, a signal, standby,
///   a smartctl that could not be executed, bit 0 or 1 of its status), or
///   its output is empty, too large, not JSON, or holds none of the members
///   judged, and smartctl's status does not say that it is failing;
/// - fail: the status says failing (bit 3, or bit 4), a pre-failure
///   attribute fails now, the NVMe critical warning has bit 0, 2, 3 or 4,
///   or the newest self-test of the ATA log failed;
/// - warn: attribute 5, 187, 197 or 198 has a raw value above 0, a SCSI
///   disk has grown defects or uncorrected errors, an NVMe disk has media
///   errors, has used 100 % or more, or warns of its temperature, or an
///   attribute failed in the past (pre-failure) or fails now (old-age);
/// - ok: none of these.
/// Every rule that applies adds a reason, the fail ones first. Never stops
/// the run, whatever the output holds.
/// With `nvmeLog`, also gives the values of kNvmeHealthMembers, in that
/// order, that the output's top-level nvme_smart_health_information_log
/// holds, read in the same parse: each a whole number from 0 up, or none
/// where the member is missing or holds anything else, and every one none
/// when the output was not parsed or is not a document to judge.
Health judgeHealth(const SmartctlEnd& end, const SmartctlOutput& output,
                   NvmeHealthLog* nvmeLog = nullptr);

/// The note on standard error for a disk at warn or fail, after
/// "kelvaro: ": "PATH: VERDICT: REASON; REASON"; none at ok or unknown.
std::optional<std::string> healthNote(const std::string& path,
                                      const Health& health);

#endif  // KELVARO_HEALTH_H_
