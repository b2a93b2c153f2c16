#include "app.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string_view>

#include "command.h"
#include "smart.h"

namespace {

constexpr const char* kIgnoreFileName = "ignoreDrives.conf";
constexpr const char* kHwinfoCommand = "./hwinfo --short --disk";

// Only these disks are taken stock of; the text also marks the lines of the
// ignore file that name one.
constexpr std::string_view kDiskMarker = "/dev/sd";

// hwinfo's short listing indents every device node by two blanks.
constexpr std::size_t kPathStart = 2;
constexpr const char* kLineBlanks = " \t\r\n";

// blkid prints the partition-table id as PTUUID="..."; the id ends at the
// closing quote (36 characters for GPT, 8 hex digits for MBR).
constexpr std::string_view kPtuuidTag = "PTUUID=\"";

constexpr const char* kUuidError =
    "[ERROR] different uuid found than in ignore file:";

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
  Command blkid("./blkid " + shellQuote(path));
  if (!blkid.started()) std::exit(1);  // no pipe or no child: stop
  std::string uuid;
  std::string line;
  while (blkid.readLine(line)) {
    if (auto found = ptuuidFromLine(line)) uuid = std::move(*found);
  }
  return uuid;
}

}  // namespace

App::App() { std::cout << "created app" << std::endl; }

void App::app_logic() {
  std::cout << "app logic" << std::endl;
  searchDrives(driveList);
  filterIgnoredDrives(driveList);
  addSMARTData(driveList);
  printDrives(driveList);
}

void App::searchDrives(std::list<Drive>& drives) {
  std::cout << "search drives ..." << std::endl;
  Command hwinfo(kHwinfoCommand);
  if (!hwinfo.started()) std::exit(1);  // no pipe or no child: stop
  std::string line;
  while (hwinfo.readLine(line)) {
    if (auto path = diskPathFromLine(line)) drives.emplace_back(*path);
  }
}

void App::filterIgnoredDrives(std::list<Drive>& drives) {
  std::vector<IgnoreEntry> entries;
  {
    std::ifstream file(kIgnoreFileName);
    entries = readIgnoreEntries(file);
  }
  for (const IgnoreEntry& entry : entries) {
    for (auto it = drives.begin(); it != drives.end();) {
      if (it->getPath() != entry.path) {
        ++it;
        continue;
      }
      if (readPtuuid(it->getPath()) != entry.uuid) {
        std::cout << kUuidError << it->getPath() << std::endl;
        std::exit(1);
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
  std::cout << kOpeningRule << std::endl;
  for (const Drive& drive : drives) {
    std::cout << "Path:          " << drive.getPath() << std::endl;
    std::cout << "ModelFamily:   " << drive.getModelFamily() << std::endl;
    std::cout << "ModelName:     " << drive.getModelName() << std::endl;
    std::cout << "Capacity:      " << drive.getCapacity() << std::endl;
    std::cout << "Serial:        " << drive.getSerial() << std::endl;
    std::cout << "PowerOnHours:  " << drive.getPowerOnHours() << std::endl;
#ifdef KELVARO_SPINUP
    std::cout << kCounterLabel << drive.getSpinUpCount() << std::endl;
#else
    std::cout << kCounterLabel << drive.getPowerCycles() << std::endl;
#endif
    std::cout << "ErrorCount:    " << drive.getErrorCount() << std::endl;
    std::cout << std::endl;
  }
  std::cout << kClosingRule << std::endl;
}

std::optional<std::string> diskPathFromLine(const std::string& line) {
  if (line.find(kDiskMarker) == std::string::npos) return std::nullopt;
  const std::size_t end = line.find_first_of(kLineBlanks, kPathStart);
  return line.substr(kPathStart, end == std::string::npos
                                     ? std::string::npos
                                     : end - kPathStart);
}

std::optional<IgnoreEntry> ignoreEntryFromLine(const std::string& line) {
  if (line.find(kDiskMarker) == std::string::npos) return std::nullopt;
  const std::size_t last = line.rfind(':');
  if (last == std::string::npos) return std::nullopt;
  const std::size_t before = last == 0 ? std::string::npos
                                       : line.rfind(':', last - 1);
  const std::size_t start = before == std::string::npos ? 0 : before + 1;
  return IgnoreEntry{line.substr(start, last - start), line.substr(last + 1)};
}

std::vector<IgnoreEntry> readIgnoreEntries(std::istream& in) {
  std::vector<IgnoreEntry> entries;
  std::string line;
  while (std::getline(in, line)) {
    if (auto entry = ignoreEntryFromLine(line))
      entries.push_back(std::move(*entry));
  }
  return entries;
}

std::optional<std::string> ptuuidFromLine(const std::string& line) {
  const std::size_t tag = line.find(kPtuuidTag);
  if (tag == std::string::npos) return std::nullopt;
  const std::size_t start = tag + kPtuuidTag.size();
  std::size_t end = line.find('"', start);
  if (end == std::string::npos) {
    end = line.size();
    if (end > start && line[end - 1] == '\n') --end;
  }
  return line.substr(start, end - start);
}
