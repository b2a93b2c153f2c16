// SPDX-License-Identifier: GPL-2.0-or-later
#include "app.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>

#include "command.h"
#include "edition.h"
#include "json.h"
#include "listing.h"
#include "output.h"
#include "smart.h"
#include "trust.h"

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

// The partition-table id blkid reports for `path`, empty when none.
std::string readPtuuid(const std::string& path) {
  std::string uuid;
  const ToolResult run =
      runTool(kBlkid, {path}, [&uuid](std::string_view line) {
        if (auto found = ptuuidFromLine(std::string(line)))
          uuid = std::move(*found);
      });
  // An id from a blkid that was ended halfway is not one to trust; its
  // statuses all have their meaning (2: nothing found, as on a blank disk).
  stopUnlessEnded(kBlkid, path, run);
  return uuid;
}

// The program's version, which the build gives.
constexpr const char* kVersion = KELVARO_VERSION;

// The capacity as each edition keeps it: a text, or a number of bytes. Each
// edition uses one of the two.
[[maybe_unused]] void writeValue(JsonWriter& json, std::string_view text) {
  json.string(text);
}
[[maybe_unused]] void writeValue(JsonWriter& json, std::uint64_t count) {
  json.number(count);
}

// The members of a disk's object that hold its values, in the document's
// order: each with its name, its place in SMART::found, which tells whether
// smartctl printed it, and how the record's value is written.
struct ValueMember {
  std::string_view name;
  SMART::Field field;
  void (*write)(JsonWriter& json, const Drive& drive);
};
constexpr ValueMember kValueMembers[] = {
    {"model_family", SMART::kModelFamily,
     [](JsonWriter& json, const Drive& drive) {
       json.string(drive.getModelFamily());
     }},
    {"model_name", SMART::kModelName,
     [](JsonWriter& json, const Drive& drive) {
       json.string(drive.getModelName());
     }},
    {"serial_number", SMART::kSerial,
     [](JsonWriter& json, const Drive& drive) {
       json.string(drive.getSerial());
     }},
    {edition::kCapacityMember, SMART::kCapacity,
     [](JsonWriter& json, const Drive& drive) {
       writeValue(json, drive.getCapacity());
     }},
    {"power_on_hours", SMART::kPowerOnHours,
     [](JsonWriter& json, const Drive& drive) {
       json.number(drive.getPowerOnHours());
     }},
    {edition::kCounterMember, SMART::kCounter,
     [](JsonWriter& json, const Drive& drive) {
       json.number(
           drive.KELVARO_COUNTER_NAME(getPowerCycles, getSpinUpCount)());
     }},
    {"error_count", SMART::kErrorCount,
     [](JsonWriter& json, const Drive& drive) {
       json.number(drive.getErrorCount());
     }},
};

// Writes the object of one disk: its path, its values, and how smartctl
// ended for it.
void writeDisk(JsonWriter& json, const Drive& drive, const SmartctlRun& run) {
  json.beginObject();
  json.key("path");
  json.string(drive.getPath());
  for (const ValueMember& value : kValueMembers) {
    json.key(value.name);
    if (run.found[value.field])
      value.write(json, drive);
    else
      json.null();
  }
  json.key("smartctl");
  json.beginObject();
  json.key("exit_status");
  if (run.exitStatus)
    json.number(static_cast<std::uint64_t>(*run.exitStatus));
  else
    json.null();
  json.key("notes");
  json.beginArray();
  for (const std::string& note : run.notes) json.string(note);
  json.endArray();
  json.key("timed_out");
  json.boolean(run.timedOut);
  json.key("failing");
  json.boolean(run.exitStatus && saysDiskFailing(*run.exitStatus));
  json.endObject();
  json.endObject();
}

void writeLeftOut(JsonWriter& json, const LeftOutDrive& drive) {
  json.beginObject();
  json.key("path");
  json.string(drive.path);
  json.key("ignore_entry");
  json.string(drive.entryPath);
  json.key("ptuuid");
  json.string(drive.ptuuid);
  json.endObject();
}

// How the smartctl run that SMART::readSMARTData has just made ended.
SmartctlRun lastSmartctlRun() {
  SmartctlRun run{{}, SMART::exitStatus, SMART::timedOut, SMART::notes};
  for (int field = 0; field < SMART::kFieldCount; ++field)
    run.found[field] = SMART::found(static_cast<SMART::Field>(field));
  return run;
}

}  // namespace

App::App(const Options& chosen) : options(chosen) {
  printLine("created app");
  setToolTimeLimit(options.timeoutSeconds);
}

void App::app_logic() {
  printLine("app logic");
  searchDrives(driveList);
  filterIgnoredDrives(driveList);
  addSMARTData(driveList);
  if (options.json)
    printJsonDocument(driveList);
  else
    printDrives(driveList);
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
  std::vector<std::string> others;
  std::size_t otherCount = 0;
  const ToolResult run =
      runTool(kHwinfo, {"--short", "--disk"},
              [&drives, &others, &otherCount](std::string_view line) {
                const std::string text(line);
                if (auto path = diskPathFromLine(text)) {
                  drives.emplace_back(*path);
                } else if (auto other = otherDiskFromLine(text)) {
                  if (others.size() < kOtherDisksNamed)
                    others.push_back(visiblyQuotedIfNeeded(*other));
                  ++otherCount;
                }
              });
  stopUnlessEnded(kHwinfo, "", run);
  if (WEXITSTATUS(*run.waitStatus) != 0) {
    stopWithError(std::string(kHwinfo) + " ended with exit status " +
                  std::to_string(WEXITSTATUS(*run.waitStatus)));
  }
  // An empty report is also what a wrong ./hwinfo would give: say so.
  if (!drives.empty()) return;
  if (others.empty()) {
    printNote("hwinfo listed no /dev/sd disk");
    return;
  }
  std::string named;
  for (const std::string& other : others)
    named += (named.empty() ? "" : ", ") + other;
  if (otherCount > others.size())
    named += " and " + std::to_string(otherCount - others.size()) + " more";
  printNote("hwinfo listed no /dev/sd disk, only " + named +
            ", which kelvaro does not report: it takes stock of /dev/sd "
            "disks only");
}

void App::filterIgnoredDrives(std::list<Drive>& drives) {
  const std::optional<std::vector<IgnoreEntry>> file = readIgnoreFile();
  if (!file) {
    printNote(std::string("no ") + kIgnoreFileName +
              " was found in the working directory, so no disk is left out");
    return;
  }
  std::set<std::string> listed;
  for (const Drive& drive : drives) listed.insert(drive.getPath());
  std::set<std::string> carried;
  for (const IgnoreEntry& entry : *file) {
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
      carried.insert(found);
      it = leaveOut(drives, it, entry.path, found);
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
  std::map<std::string, std::string> found;
  for (const Drive& drive : drives)
    if (!found.count(drive.getPath()))
      found.emplace(drive.getPath(), readPtuuid(drive.getPath()));
  std::set<std::string> seen = carried;
  for (auto it = drives.begin(); it != drives.end();) {
    const std::string& id = found.at(it->getPath());
    const auto entry = byId.find(id);
    if (entry == byId.end()) {
      ++it;
      continue;
    }
    seen.insert(id);
    it = leaveOut(drives, it, entry->second->path, id);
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

std::list<Drive>::iterator App::leaveOut(std::list<Drive>& drives,
                                         std::list<Drive>::iterator it,
                                         const std::string& entryPath,
                                         const std::string& ptuuid) {
  const std::string& path = it->getPath();
  std::string note = "left out " + path + ": " + kIgnoreFileName + " names ";
  if (entryPath == path)
    note += "it";
  else
    note += visiblyQuoted(entryPath);
  if (ptuuid.empty())
    note += " with no partition-table id, and blkid reports none for it";
  else
    note += " with the partition-table id " + visiblyQuoted(ptuuid) +
            (entryPath == path ? "" : ", which " + path + " carries");
  printNote(note);
  leftOut.push_back({path, entryPath, ptuuid});
  return drives.erase(it);
}

void App::addSMARTData(std::list<Drive>& drives) {
  for (Drive& drive : drives) {
    SMART::readSMARTData(drive);
    drive.setDriveSMARTData(
        SMART::modelFamily, SMART::modelName, SMART::serial, SMART::capacity,
        SMART::errorCount, SMART::powerOnHours,
        SMART::KELVARO_COUNTER_NAME(powerCycle, spinUpCount));
    smartctlRuns.emplace_back(drive.getPath(), lastSmartctlRun());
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
    printLine(edition::kCounterLabel,
              drive.KELVARO_COUNTER_NAME(getPowerCycles, getSpinUpCount)());
    printLine("ErrorCount:    ", drive.getErrorCount());
    printLine();
  }
  printLine(kClosingRule);
}

void App::printJsonDocument(const std::list<Drive>& drives) {
  JsonWriter json;
  json.beginObject();
  json.key("kelvaro");
  json.beginObject();
  json.key("version");
  json.string(kVersion);
  json.key("edition");
  json.string(edition::kName);
  json.endObject();
  json.key("disks");
  json.beginArray();
  auto next = smartctlRuns.cbegin();
  for (const Drive& drive : drives) {
    const auto run = std::find_if(
        next, smartctlRuns.cend(),
        [&drive](const auto& read) { return read.first == drive.getPath(); });
    if (run == smartctlRuns.cend()) {
      writeDisk(json, drive, SmartctlRun{});
      continue;
    }
    writeDisk(json, drive, run->second);
    next = run + 1;
  }
  json.endArray();
  json.key("left_out");
  json.beginArray();
  for (const LeftOutDrive& drive : leftOut) writeLeftOut(json, drive);
  json.endArray();
  json.endObject();
  printDocument(json.text() + "\n");
}
