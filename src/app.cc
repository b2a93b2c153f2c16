#include "app.h"

#include <cstdlib>
#include <cstring>

#include "command.h"
#include "listing.h"
#include "output.h"
#include "smart.h"

namespace {

constexpr const char* kHwinfo = "./hwinfo";
constexpr const char* kHwinfoOptions = " --short --disk";
constexpr const char* kBlkid = "./blkid";

// The line that ends a run at a disk whose id is not the one the ignore file
// gives for it; the disk's name follows the colon.
constexpr const char* kUuidError =
    "different uuid found than in ignore file:";

// Report labels pad the names to one value column. The power-cycle label is
// one blank shorter than the rest; it has always been printed so.
#ifdef KELVARO_SPINUP
constexpr const char* kCounterLabel = "SpinUpCount:   ";
#else
constexpr const char* kCounterLabel = "PowerCycle:   ";
#endif
constexpr const char* kOpeningRule = "------------DRIVES---------------";
constexpr const char* kClosingRule = "---------------------------------";

// The partition-table id blkid reports for `path`, empty when none.
std::string readPtuuid(const std::string& path) {
  std::string uuid;
  runTool(kBlkid, " " + shellQuote(path), [&uuid](const std::string& line) {
    if (auto found = ptuuidFromLine(line)) uuid = std::move(*found);
  });
  return uuid;
}

}  // namespace

App::App(const Options& chosen) : options(chosen) {
  printLine("created app");
}

void App::app_logic() {
  printLine("app logic");
  searchDrives(driveList);
  filterIgnoredDrives(driveList);
  addSMARTData(driveList);
  printDrives(driveList);
}

void App::searchDrives(std::list<Drive>& drives) {
  printLine("search drives ...");
  // A listing cut short would leave disks out of the report unseen, so
  // runTool stops the run on a read error.
  runTool(kHwinfo, kHwinfoOptions, [&drives](const std::string& line) {
    if (auto path = diskPathFromLine(line)) drives.emplace_back(*path);
  });
}

void App::filterIgnoredDrives(std::list<Drive>& drives) {
  const std::vector<IgnoreEntry> entries = readIgnoreFile().value_or(
      std::vector<IgnoreEntry>());
  for (const IgnoreEntry& entry : entries) {
    for (auto it = drives.begin(); it != drives.end();) {
      if (it->getPath() != entry.path) {
        ++it;
        continue;
      }
      const std::string found = readPtuuid(it->getPath());
      if (found != entry.uuid) {
        printNote(uuidDisagreement(it->getPath(), entry.uuid, found));
        stopWithError(kUuidError + it->getPath());
      }
      it = drives.erase(it);
    }
  }
}

void App::addSMARTData(std::list<Drive>& drives) {
  for (Drive& drive : drives) {
    SMART::readSMARTData(drive);
#ifdef KELVARO_SPINUP
    const std::uint32_t counter = SMART::spinUpCount;
#else
    const std::uint32_t counter = SMART::powerCycle;
#endif
    drive.setDriveSMARTData(SMART::modelFamily, SMART::modelName,
                            SMART::serial, SMART::capacity, SMART::errorCount,
                            SMART::powerOnHours, counter);
  }
}

void App::printDrives(const std::list<Drive>& drives) {
  printLine(kOpeningRule);
  for (const Drive& drive : drives) {
    printLine("Path:          ", drive.getPath());
    printLine("ModelFamily:   ", drive.getModelFamily());
    printLine("ModelName:     ", drive.getModelName());
    printLine("Capacity:      ", drive.getCapacity());
    printLine("Serial:        ", drive.getSerial());
    printLine("PowerOnHours:  ", drive.getPowerOnHours());
#ifdef KELVARO_SPINUP
    printLine(kCounterLabel, drive.getSpinUpCount());
#else
    printLine(kCounterLabel, drive.getPowerCycles());
#endif
    printLine("ErrorCount:    ", drive.getErrorCount());
    printLine();
  }
  printLine(kClosingRule);
}

int runTool(const char* tool, const std::string& arguments,
            const std::function<void(const std::string&)>& takeLine) {
  const std::string problem = toolProblem(tool);
  if (!problem.empty()) {
    stopWithError(std::string("the working directory lacks ") + tool + " (" +
                  problem + "): make one with kelvaro-setup");
  }
  Command command(tool + arguments);
  if (!command.started()) std::exit(1);  // no pipe or no child: stop
  std::string line;
  while (command.readLine(line)) takeLine(line);
  const int error = command.readError();
  const int status = command.close();
  if (error != 0) {
    stopWithError(std::string("cannot read the output of ") + tool + ": " +
                  std::strerror(error));
  }
  return status;
}
