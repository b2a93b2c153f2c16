// SPDX-License-Identifier: GPL-2.0-or-later
#ifndef KELVARO_APP_H_
#define KELVARO_APP_H_

#include <array>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "documents.h"
#include "drive.h"
#include "listing.h"
#include "nvme.h"
#include "options.h"
#include "smart.h"

/// The program: owns the list of disks for the whole run and takes it through
/// four phases in a fixed order (discovery, the ignore-list check, SMART
/// reading, the report), each on the same list and each to its end before the
/// next begins. A phase that cannot go on ends the process with status 1,
/// after one "[ERROR] " line that says why.
class App {
 public:
  /// Keeps `chosen`, the command line's options, for the run.
  explicit App(const Options& chosen);

  /// Runs the four phases on the object's own list.
  void app_logic();

  /// Appends one record per disk line of `./hwinfo --short --disk`, in
  /// hwinfo's order.
  void searchDrives(std::list<Drive>& drives);
  /// Removes the disks named in ignoreDrives.conf, each after blkid confirms
  /// that it still has the partition-table id written next to every entry
  /// that names it; then follows each entry whose path names no listed disk
  /// by its id, and removes every disk that carries it. On a disagreement, a
  /// blkid that gives no answer, or a file that exists but cannot be read
  /// whole or holds a line that protects nothing, prints the error line and
  /// ends the process. Each disk removed is noted on standard error and kept
  /// in leftOut.
  void filterIgnoredDrives(std::list<Drive>& drives);
  /// Reads every disk's SMART data and stores it in the disk's record.
  void addSMARTData(std::list<Drive>& drives);
  /// Prints one block per record between two rule lines.
  void printDrives(const std::list<Drive>& drives);
  /// Writes the JSON document of the run: the records' values, as the
  /// report shows them, with null for each one smartctl did not print, how
  /// smartctl ended for each disk, and the disks left out. Each record is
  /// written with the run addSMARTData made for it; one it did not read is
  /// written with nothing found: every value null and no exit status.
  void printJsonDocument(const std::list<Drive>& drives);
  /// Writes the run's metrics in Prometheus' text format: the values of
  /// the JSON document, each as a sample of its own with the disk's path
  /// as a label, and none for a value smartctl did not print; the disks
  /// left out; and the run's success, duration and end. A path given twice
  /// (as the same label) has the samples of its first record only.
  /// REQUIRES: addSMARTData has read every record of `drives`.
  void printPrometheusDocument(const std::list<Drive>& drives);
  // The smartctl run of each record, in list order: the next run made for
  // its path, or one with nothing read when there is none.
  std::vector<const SmartctlRun*> runsOf(const std::list<Drive>& drives) const;

  /// Every disk the ignore check left out, in the order it left them out.
  const std::vector<LeftOutDrive>& getLeftOut() const { return leftOut; }

 private:
  // Removes the disk `it` points to, notes it and keeps it in leftOut, and
  // returns the record after it.
  // `carrier` is the disk, or the namespace of the record's NVMe drive,
  // whose id `ptuuid` matched the entry.
  std::list<Drive>::iterator leaveOut(std::list<Drive>& drives,
                                      std::list<Drive>::iterator it,
                                      const std::string& entryPath,
                                      const std::string& carrier,
                                      const std::string& ptuuid);
  // Makes one record of each NVMe drive among the records of `namespaces`,
  // the NVMe namespaces hwinfo listed, in its order, and keeps the drives
  // in nvmeDrives.
  void groupNvmeRecords(std::list<Drive>& drives,
                        const std::vector<std::string>& namespaces);
  // The namespaces of the NVMe drive of the record `path`, in hwinfo's
  // order; for any other disk, `path` alone.
  std::vector<std::string> namespacesOf(const std::string& path) const;
  // The partition-table id blkid reports for the disk `path`; blkid is asked
  // once per path in a run, and its answer kept for every later question.
  // With --no-wake, udev's database is asked first, and blkid only for a
  // disk it gives no id for.
  const std::string& ptuuidOf(const std::string& path);
  // True when the id of the disk `path` came from udev's database.
  bool idFromUdev(const std::string& path) const;
  // The second pass of filterIgnoredDrives: `entries` name no listed disk
  // and carry an id; `carried` holds the ids of the disks left out so far.
  void leaveOutById(std::list<Drive>& drives,
                    const std::vector<const IgnoreEntry*>& entries,
                    const std::set<std::string>& carried);

  Options options;
  std::list<Drive> driveList;
  std::vector<LeftOutDrive> leftOut;
  // The NVMe drives, each by the path of its record.
  std::map<std::string, NvmeDrive> nvmeDrives;
  // What blkid reported for each disk path it was asked about.
  std::map<std::string, std::string> ptuuids;
  // The paths among them whose id came from udev's database instead.
  std::set<std::string> fromUdev;
  // Each run addSMARTData made, in list order, with the path of the record
  // it was read for: the document pairs a record with the next run made for
  // its path, so a record removed or added since cannot take another's run.
  SmartctlRuns smartctlRuns;
};

#endif  // KELVARO_APP_H_
