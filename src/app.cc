// SPDX-License-Identifier: GPL-2.0-or-later
#include "app.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include "edition.h"
#include "fields.h"
#include "listing.h"
#include "nvme.h"
#include "output.h"
#include "prometheus.h"
#include "runner.h"
#include "smart.h"
#include "trust.h"
#include "udev.h"

namespace {

constexpr const char* kHwinfo = "./hwinfo";
constexpr const char* kBlkid = "./blkid";

// The line that ends a run at a disk whose id is not the one the ignore file
// gives for it; the disk's name follows the colon.
constexpr const char* kUuidError = "different uuid found than in ignore file:";

// How many disks of other kinds the note on a listing without /dev/sd disks
// names; it counts the rest.
constexpr std::size_t kOtherDisksNamed = 5;

constexpr const char* kOpeningRule = "------------DRIVES---------------";
constexpr const char* kClosingRule = "---------------------------------";

// blkid's exit status when it found no tags on the disk, as on a blank one.
constexpr int kBlkidFoundNothing = 2;

[[noreturn]] void stopOnExitStatus(const std::string& what, int status) {
  stopWithError(what + " ended with exit status " + std::to_string(status));
}

// The partition-table id blkid reports for `path`, empty when none.
std::string readPtuuid(const std::string& path) {
  std::string uuid;
  const ToolResult run =
      runTool(kBlkid, {path}, [&uuid](std::string_view line) {
        if (auto found = ptuuidFromLine(std::string(line)))
          uuid = std::move(*found);
      });
  // An id from a blkid that was ended halfway is not one to trust. blkid
  // answers with 0 and the tags it found, or with 2 when it found none,
  // whatever it printed; any other status (an ambiguous probe, a usage
  // error, a program that could not be run after all) is no answer, and a
  // disk whose id is not known must not be read.
  stopUnlessEnded(kBlkid, path, run);
  const int status = WEXITSTATUS(*run.waitStatus);
  if (status == kBlkidFoundNothing) return "";
  if (status != 0)
    stopOnExitStatus(std::string(kBlkid) + " for " + path, status);
  return uuid;
}

}  // namespace

App::App(const Options& chosen) : options(chosen) {
  printLine("created app");
  setToolTimeLimit(options.timeoutSeconds);
  SMART::noWake = options.noWake;
  if (options.prometheus) {
    startRunClock();
    setStopHook(writeStopDocument);
  }
}

void App::app_logic() {
  printLine("app logic");
  searchDrives(driveList);
  filterIgnoredDrives(driveList);
  addSMARTData(driveList);
  if (options.json)
    printJsonDocument(driveList);
  else if (options.prometheus)
    printPrometheusDocument(driveList);
  else
    printDrives(driveList);
  commitOutputFile();
}

void App::searchDrives(std::list<Drive>& drives) {
  printLine("search drives ...");
  requireTrustedWorkingDirectory();
  // A listing cut short, or from an hwinfo that failed, would leave disks
  // out of the report unseen: a read error, the time limit, a signal and
  // any status but 0 stop the run.
  // Disks of other kinds are not reported; with no /dev/sd disk, the note
  // names the first few, so that a machine of virtio or NVMe disks does not
  // look like a wrong ./hwinfo.
  // With --nvme, each NVMe namespace gets a record where hwinfo lists it,
  // until the namespaces are known to be drives.
  std::vector<std::string> others;
  std::size_t otherCount = 0;
  std::vector<std::string> namespaces;
  const bool withNvme = options.nvme;
  const ToolResult run =
      runTool(kHwinfo, {"--short", "--disk"},
              [&drives, &others, &otherCount, &namespaces,
               withNvme](std::string_view line) {
                const std::string text(line);
                if (auto path = diskPathFromLine(text)) {
                  drives.emplace_back(*path);
                } else if (auto other = otherDiskFromLine(text)) {
                  if (withNvme && isNvmeNamespace(*other)) {
                    drives.emplace_back(*other);
                    namespaces.push_back(*other);
                    return;
                  }
                  if (others.size() < kOtherDisksNamed)
                    others.push_back(visiblyQuotedIfNeeded(*other));
                  ++otherCount;
                }
              });
  stopUnlessEnded(kHwinfo, "", run);
  if (WEXITSTATUS(*run.waitStatus) != 0)
    stopOnExitStatus(kHwinfo, WEXITSTATUS(*run.waitStatus));
  if (!namespaces.empty()) groupNvmeRecords(drives, namespaces);
  // An empty report is also what a wrong ./hwinfo would give: say so.
  if (!drives.empty()) return;
  const std::string kinds = withNvme ? "/dev/sd or NVMe disk" : "/dev/sd disk";
  if (others.empty()) {
    printNote("hwinfo listed no " + kinds);
    return;
  }
  std::string named;
  for (const std::string& other : others)
    named += (named.empty() ? "" : ", ") + other;
  if (otherCount > others.size())
    named += " and " + std::to_string(otherCount - others.size()) + " more";
  printNote("hwinfo listed no " + kinds + ", only " + named +
            ", which kelvaro does not report: it takes stock of " +
            (withNvme ? "/dev/sd and NVMe disks only" : "/dev/sd disks only"));
}

void App::groupNvmeRecords(std::list<Drive>& drives,
                           const std::vector<std::string>& namespaces) {
  const NvmeGrouping grouping = groupNvmeNamespaces(namespaces);
  if (!grouping.unanswered.empty()) {
    std::string named;
    for (const std::string& path : grouping.unanswered)
      named += (named.empty() ? "" : ", ") + visiblyQuotedIfNeeded(path);
    printNote("sysfs did not say which NVMe drive " + named +
              (grouping.unanswered.size() == 1 ? " belongs" : " belong") +
              " to: the namespaces whose names begin with the same nvmeX "
              "are taken as one drive");
  }
  // A drive's record is that of its first namespace in hwinfo's order; the
  // records of its other namespaces, and a namespace listed twice, go.
  std::map<std::string, const NvmeDrive*> driveOf;
  for (const NvmeDrive& drive : grouping.drives) {
    nvmeDrives.emplace(drive.namespaces.front(), drive);
    for (const std::string& path : drive.namespaces)
      driveOf.emplace(path, &drive);
  }
  std::set<std::string> named;
  for (auto it = drives.begin(); it != drives.end();) {
    const auto drive = driveOf.find(it->getPath());
    if (drive == driveOf.end() ||
        (it->getPath() == drive->second->namespaces.front() &&
         named.insert(it->getPath()).second)) {
      ++it;
      continue;
    }
    it = drives.erase(it);
  }
}

std::vector<std::string> App::namespacesOf(const std::string& path) const {
  const auto drive = nvmeDrives.find(path);
  if (drive != nvmeDrives.end()) return drive->second.namespaces;
  return {path};
}

void App::filterIgnoredDrives(std::list<Drive>& drives) {
  const std::optional<std::vector<IgnoreEntry>> file =
      readIgnoreFile(options.nvme);
  if (!file) {
    printNote(std::string("no ") + kIgnoreFileName +
              " was found in the working directory, so no disk is left out");
    return;
  }
  if (file->empty()) {
    printNote(std::string(kIgnoreFileName) +
              " gives no entry, so no disk is left out");
    return;
  }
  // Each listed disk, and each namespace of an NVMe drive, with the record
  // it belongs to.
  std::map<std::string, std::string> listed;
  for (const Drive& drive : drives)
    for (const std::string& path : namespacesOf(drive.getPath()))
      listed.emplace(path, drive.getPath());
  // Every entry that names a listed disk is checked against that disk's id,
  // also when an earlier entry has left the disk out already: two entries
  // for one name are two claims, and the run must not depend on which of
  // them comes first. An entry for a namespace leaves its whole drive out.
  std::set<std::string> carried;
  for (const IgnoreEntry& entry : *file) {
    const auto record = listed.find(entry.path);
    if (record == listed.end()) continue;
    const std::string found = ptuuidOf(entry.path);
    if (found != entry.uuid) {
      printNote(uuidDisagreement(entry.path, entry.uuid, found,
                                 idFromUdev(entry.path)
                                     ? "udev's database records"
                                     : "blkid reported"));
      stopWithError(kUuidError + visiblyQuotedIfNeeded(entry.path));
    }
    carried.insert(found);
    for (auto it = drives.begin(); it != drives.end();) {
      if (it->getPath() != record->second) {
        ++it;
        continue;
      }
      it = leaveOut(drives, it, entry.path, entry.path, found);
    }
  }
  // Disk names move when disks come and go; an id does not. An entry whose
  // path names no listed disk is followed by its id instead, so that the
  // disk it was written for is left out under whatever name it has now.
  std::vector<const IgnoreEntry*> followed;
  for (const IgnoreEntry& entry : *file) {
    if (listed.count(entry.path)) continue;
    if (entry.uuid.empty()) {
      printNote(std::string(kIgnoreFileName) + " names " +
                visiblyQuoted(entry.path) +
                " with no partition-table id, and no listed disk has that "
                "name: the entry cannot be followed");
      continue;
    }
    followed.push_back(&entry);
  }
  if (!followed.empty()) leaveOutById(drives, followed, carried);
}

void App::leaveOutById(std::list<Drive>& drives,
                       const std::vector<const IgnoreEntry*>& entries,
                       const std::set<std::string>& carried) {
  // The first entry, in file order, that gives each id.
  std::map<std::string, const IgnoreEntry*> byId;
  for (const IgnoreEntry* entry : entries) byId.emplace(entry->uuid, entry);
  // Every disk is asked for its id once, even when hwinfo listed it twice,
  // and before any is left out: cloned disks carry the same id, and each
  // must be left out, since any of them might be the protected one.
  // An NVMe drive is asked about each of its namespaces, and one that
  // carries an entry's id leaves the whole drive out.
  for (const Drive& drive : drives)
    for (const std::string& path : namespacesOf(drive.getPath()))
      ptuuidOf(path);
  std::set<std::string> seen = carried;
  for (auto it = drives.begin(); it != drives.end();) {
    const IgnoreEntry* match = nullptr;
    std::string carrier;
    for (const std::string& path : namespacesOf(it->getPath())) {
      const std::string& id = ptuuidOf(path);
      const auto entry = byId.find(id);
      if (entry == byId.end()) continue;
      seen.insert(id);
      if (match) continue;
      match = entry->second;
      carrier = path;
    }
    if (!match)
      ++it;
    else
      it = leaveOut(drives, it, match->path, carrier, match->uuid);
  }
  for (const IgnoreEntry* entry : entries) {
    if (seen.count(entry->uuid)) continue;
    printNote(std::string(kIgnoreFileName) + " names " +
              visiblyQuoted(entry->path) + " with the partition-table id " +
              visiblyQuoted(entry->uuid) +
              ", which no listed disk carries: that disk is not on this "
              "machine");
  }
}

const std::string& App::ptuuidOf(const std::string& path) {
  auto known = ptuuids.find(path);
  if (known != ptuuids.end()) return known->second;
  if (!options.noWake)
    return ptuuids.emplace(path, readPtuuid(path)).first->second;
  // blkid reads the disk, which wakes it from standby; udev's record of
  // the disk holds the id its own probe found when the disk appeared.
  UdevPartitionTableId recorded = udevPartitionTableId(path);
  if (recorded.id) {
    fromUdev.insert(path);
    return ptuuids.emplace(path, std::move(*recorded.id)).first->second;
  }
  printNote("udev's database gives no partition-table id for " +
            visiblyQuotedIfNeeded(path) + " (" + recorded.missing +
            "): blkid reads it instead, and may wake the disk");
  return ptuuids.emplace(path, readPtuuid(path)).first->second;
}

bool App::idFromUdev(const std::string& path) const {
  return fromUdev.count(path) != 0;
}

std::list<Drive>::iterator App::leaveOut(std::list<Drive>& drives,
                                         std::list<Drive>::iterator it,
                                         const std::string& entryPath,
                                         const std::string& carrier,
                                         const std::string& ptuuid) {
  const std::string& path = it->getPath();
  const std::string shown = visiblyQuotedIfNeeded(path);
  std::string note = "left out " + shown + ": " + kIgnoreFileName + " names ";
  if (entryPath == path)
    note += "it";
  else
    note += visiblyQuoted(entryPath);
  if (ptuuid.empty())
    note +=
        std::string(" with no partition-table id, and ") +
        (idFromUdev(carrier) ? "udev's database records" : "blkid reports") +
        " none for " +
        (carrier == path ? std::string("it") : visiblyQuotedIfNeeded(carrier));
  else
    note += " with the partition-table id " + visiblyQuoted(ptuuid) +
            (entryPath == path
                 ? ""
                 : ", which " + visiblyQuotedIfNeeded(carrier) + " carries");
  printNote(note);
  const std::vector<std::string> namespaces = namespacesOf(path);
  if (namespaces.size() > 1) {
    std::string named;
    for (const std::string& name : namespaces)
      named += (named.empty() ? "" : ", ") + visiblyQuotedIfNeeded(name);
    printNote("left out with " + shown +
              ", as namespaces of the same NVMe "
              "drive: " +
              named);
  }
  leftOut.push_back({path, entryPath, ptuuid});
  return drives.erase(it);
}

void App::addSMARTData(std::list<Drive>& drives) {
  for (Drive& drive : drives) {
    const auto nvme = nvmeDrives.find(drive.getPath());
    SMART::readNvmeHealth = nvme != nvmeDrives.end();
    SMART::readSMARTData(drive);
    drive.setDriveSMARTData(
        SMART::modelFamily, SMART::modelName, SMART::serial, SMART::capacity,
        SMART::errorCount, SMART::powerOnHours,
        SMART::KELVARO_COUNTER_NAME(powerCycle, spinUpCount));
    smartctlRuns.emplace_back(drive.getPath(), lastSmartctlRun());
    if (SMART::readNvmeHealth)
      smartctlRuns.back().second.nvme =
          SmartctlRun::Nvme{nvme->second.namespaces, SMART::nvmeHealth};
  }
}

void App::printDrives(const std::list<Drive>& drives) {
  printLine(kOpeningRule);
  for (const Drive& drive : drives) {
    printLine("Path:          ", drive.getPath());
    for (const Field field : kReportOrder)
      withValue(drive, field, [field](const auto& value) {
        printLine(fieldRow(field).label, value);
      });
    printLine();
  }
  printLine(kClosingRule);
}

std::vector<const SmartctlRun*> App::runsOf(
    const std::list<Drive>& drives) const {
  return runsOfRecords(drives, smartctlRuns);
}

void App::printJsonDocument(const std::list<Drive>& drives) {
  writeJsonDocument(drives, smartctlRuns, leftOut, options.nvme);
}

void App::printPrometheusDocument(const std::list<Drive>& drives) {
  writePrometheusDocument(drives, smartctlRuns, leftOut, options.nvme);
}
