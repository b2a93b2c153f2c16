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
/// after one "[ERROR] " line that says why; only a command that cannot be
/// started at all (no pipe, no process) ends it without one.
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

/// Runs `tool` (a relative name such as "./blkid") with `arguments`, which
/// begin with a blank, hands each line of its output to `takeLine` as
/// Command::readLine gives it, and returns the tool's wait status as
/// Command::close gives it. Stops the run with an "[ERROR] " line when `tool`
/// is not a file the program can run (it is checked just before the run first
/// needs it) and when the output cannot be read whole, and silently with
/// status 1 when no pipe or process could be had.
int runTool(const char* tool, const std::string& arguments,
            const std::function<void(const std::string&)>& takeLine);

#endif  // KELVARO_APP_H_
