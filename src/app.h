#ifndef KELVARO_APP_H_
#define KELVARO_APP_H_

#include <functional>
#include <list>
#include <string>
#include <vector>

#include "command.h"
#include "drive.h"
#include "options.h"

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
  /// that it still has the partition-table id written next to it. On a
  /// disagreement, or when the file exists but cannot be read whole, prints
  /// the error line and ends the process.
  void filterIgnoredDrives(std::list<Drive>& drives);
  /// Reads every disk's SMART data and stores it in the disk's record.
  void addSMARTData(std::list<Drive>& drives);
  /// Prints one block per record between two rule lines.
  void printDrives(const std::list<Drive>& drives);

 private:
  Options options;
  std::list<Drive> driveList;
};

#endif  // KELVARO_APP_H_
