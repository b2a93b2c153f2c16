// SPDX-License-Identifier: GPL-2.0-or-later
#ifndef KELVARO_JUDGED_MEMBERS_H_
#define KELVARO_JUDGED_MEMBERS_H_

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

// The parse of smartctl's JSON output for the health verdict: what the
// verdict's rules read of it, and nothing more, within bounds that hostile
// output cannot pass.

// The top-level members of smartctl's output that the verdict reads; the
// parse keeps nothing else, so that the rest (error logs of thousands of
// entries, vendor logs) costs no memory.
inline constexpr std::string_view kAttributes = "ata_smart_attributes";
inline constexpr std::string_view kSelfTestLog = "ata_smart_self_test_log";
inline constexpr std::string_view kGrownDefects = "scsi_grown_defect_list";
inline constexpr std::string_view kErrorCounters = "scsi_error_counter_log";
inline constexpr std::string_view kNvmeHealth =
    "nvme_smart_health_information_log";
inline constexpr std::string_view kJudgedMembers[] = {
    kAttributes, kSelfTestLog, kGrownDefects, kErrorCounters, kNvmeHealth};

/// Parses `text`, smartctl's whole output, keeping of the judged members
/// only the values the verdict's rules and an NVMe drive's samples read.
/// Sets `why` when the text is not a document to judge: not JSON, nested
/// deeper than 64 levels, or holding more than 20000 values in the judged
/// members, at most six levels deep. The result is then null; else an
/// object, empty when the document is none.
nlohmann::json parseJudgedMembers(const std::string& text, std::string& why);

#endif  // KELVARO_JUDGED_MEMBERS_H_
