// SPDX-License-Identifier: GPL-2.0-or-later
#ifndef KELVARO_DOCUMENTS_H_
#define KELVARO_DOCUMENTS_H_

#include <array>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "drive.h"
#include "nvme.h"
#include "smart.h"

// The run's two documents, the JSON one and the metrics in Prometheus' text
// format, assembled from the records, the smartctl run made for each and
// the disks the ignore check left out; and the metrics of a run that stops.

/// What the JSON document tells of a disk beyond its record, as
/// SMART::readSMARTData leaves it: which values smartctl printed, how
/// smartctl ended, and the verdict on the disk's health.
struct SmartctlRun {
  std::array<bool, kFieldCount> found;
  std::optional<int> exitStatus;  // none: ended by a signal or the limit
  bool timedOut;
  std::vector<std::string> notes;
  bool asleep;  // left in standby or sleep, unread
  // Of an NVMe drive: its namespaces in hwinfo's order, and its health log.
  struct Nvme {
    std::vector<std::string> namespaces;
    NvmeHealthLog health;
  };
  std::optional<Nvme> nvme;  // none: not an NVMe drive
  Health health;
};

/// A disk the ignore check left out: its name in this run, the path of the
/// entry that left it out as the ignore file writes it (another name when
/// the entry was followed by its id), and the partition-table id blkid
/// reported for it (udev's database, with --no-wake).
struct LeftOutDrive {
  std::string path;
  std::string entryPath;
  std::string ptuuid;
};

/// Each smartctl run addSMARTData made, in list order, with the path of the
/// record it was read for.
using SmartctlRuns = std::vector<std::pair<std::string, SmartctlRun>>;

/// How the smartctl run that SMART::readSMARTData has just made ended.
SmartctlRun lastSmartctlRun();

/// The smartctl run of each record of `drives`, in list order: the next run
/// of `runs` made for its path, or one with nothing read when there is none.
/// A record removed or added since cannot take another's run.
std::vector<const SmartctlRun*> runsOfRecords(const std::list<Drive>& drives,
                                              const SmartctlRuns& runs);

/// Writes the JSON document of the run: the records' values, as the report
/// shows them, with null for each one smartctl did not print, how smartctl
/// ended for each disk and its health verdict, and the disks left out. Each
/// record is written with its run (runsOfRecords); one never read is written
/// with nothing found: every value null and no exit status. `withNvme`:
/// every disk also has an "nvme" member, null for a disk that is no NVMe
/// drive.
void writeJsonDocument(const std::list<Drive>& drives, const SmartctlRuns& runs,
                       const std::vector<LeftOutDrive>& leftOut,
                       bool withNvme = false);

/// Writes the run's metrics in Prometheus' text format: the values of the
/// JSON document, each as a sample of its own with the disk's path as a
/// label, and none for a value smartctl did not print; each disk's health
/// verdict as a state set, and its reasons; the disks left out;
/// and the run's success, duration and end. A path given twice (as the same
/// label) has the samples of its first record only. `withNvme`: the
/// kelvaro_disk_nvme_ families too, with the NVMe drives' samples.
void writePrometheusDocument(const std::list<Drive>& drives,
                             const SmartctlRuns& runs,
                             const std::vector<LeftOutDrive>& leftOut,
                             bool withNvme = false);

/// Writes the metrics of a run that stops with the error line `line`: the
/// run's own families only, success 0 and the line as a label, so that an
/// alert on the run fires rather than the last whole document standing in
/// for this run; then puts the output file in place. The stop hook of a
/// metrics run (setStopHook).
void writeStopDocument(std::string_view line);

#endif  // KELVARO_DOCUMENTS_H_
