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

#include "command.h"
#include "edition.h"
#include "json.h"
#include "listing.h"
#include "output.h"
#include "prometheus.h"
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
  json.key("asleep");
  json.boolean(run.asleep);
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
  SmartctlRun run{
      {}, SMART::exitStatus, SMART::timedOut, SMART::notes, SMART::asleep};
  for (int field = 0; field < SMART::kFieldCount; ++field)
    run.found[field] = SMART::found(static_cast<SMART::Field>(field));
  return run;
}

// A disk's value as a sample gives it; none when smartctl did not print it.
using SampleValue = std::optional<std::uint64_t>;

// The capacity in bytes. The spin-up edition keeps smartctl's text, which
// is a sample only when it is a count in decimal digits.
[[maybe_unused]] SampleValue bytesOf(std::uint64_t count) { return count; }
[[maybe_unused]] SampleValue bytesOf(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != text.npos)
    return std::nullopt;
  return leadingCount(text, std::numeric_limits<std::uint64_t>::max());
}

// smartctl counts the power-on time in whole hours.
constexpr std::uint64_t kSecondsPerHour = 3600;

// The metric families that hold one number per disk, in the document's
// order: each with its name, its type, its help text, and the disk's value.
struct DiskFamily {
  std::string_view name;
  PrometheusWriter::Type type;
  std::string_view help;
  SampleValue (*value)(const Drive& drive, const SmartctlRun& run);
};
constexpr DiskFamily kDiskFamilies[] = {
    {"kelvaro_disk_capacity_bytes", PrometheusWriter::Type::kGauge,
     "The disk's capacity, as smartctl gives it.",
     [](const Drive& drive, const SmartctlRun& run) -> SampleValue {
       if (!run.found[SMART::kCapacity]) return std::nullopt;
       return bytesOf(drive.getCapacity());
     }},
    {"kelvaro_disk_power_on_time_seconds", PrometheusWriter::Type::kGauge,
     "How long the disk has been powered on, in smartctl's whole hours.",
     [](const Drive& drive, const SmartctlRun& run) -> SampleValue {
       if (!run.found[SMART::kPowerOnHours]) return std::nullopt;
       return drive.getPowerOnHours() * kSecondsPerHour;
     }},
    {edition::kCounterMetric, PrometheusWriter::Type::kCounter,
     edition::kCounterHelp,
     [](const Drive& drive, const SmartctlRun& run) -> SampleValue {
       if (!run.found[SMART::kCounter]) return std::nullopt;
       return drive.KELVARO_COUNTER_NAME(getPowerCycles, getSpinUpCount)();
     }},
    {"kelvaro_disk_errors_total", PrometheusWriter::Type::kCounter,
     "The errors in the disk's error log, as smartctl counts them.",
     [](const Drive& drive, const SmartctlRun& run) -> SampleValue {
       if (!run.found[SMART::kErrorCount]) return std::nullopt;
       return drive.getErrorCount();
     }},
    {"kelvaro_disk_smartctl_exit_status", PrometheusWriter::Type::kGauge,
     "smartctl's exit status for the disk; no sample when it was ended.",
     [](const Drive&, const SmartctlRun& run) -> SampleValue {
       if (!run.exitStatus) return std::nullopt;
       return static_cast<std::uint64_t>(*run.exitStatus);
     }},
    {"kelvaro_disk_failing", PrometheusWriter::Type::kGauge,
     "1 when smartctl's exit status says that the disk is failing.",
     [](const Drive&, const SmartctlRun& run) -> SampleValue {
       return run.exitStatus && saysDiskFailing(*run.exitStatus);
     }},
    {"kelvaro_disk_timed_out", PrometheusWriter::Type::kGauge,
     "1 when smartctl ran past the time limit and was ended.",
     [](const Drive&, const SmartctlRun& run) -> SampleValue {
       return run.timedOut;
     }},
    {"kelvaro_disk_asleep", PrometheusWriter::Type::kGauge,
     "1 when the disk was in standby or sleep and was left so, unread.",
     [](const Drive&, const SmartctlRun& run) -> SampleValue {
       return run.asleep;
     }},
};

// What the line that stops a run begins with, as stopWithError writes it.
constexpr std::string_view kStopTag = "[ERROR] ";

// The document of a run that stops: its own families only, success 0 and
// the stop's line as a label, so that an alert on the run fires rather
// than the last whole document standing in for this run.
void writeStopDocument(std::string_view message) {
  dropHeldLines();
  PrometheusWriter writer;
  writeRunFamilies(writer, false, std::string(kStopTag) + std::string(message));
  printDocument(writer.text());
  commitOutputFile();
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
  if (WEXITSTATUS(*run.waitStatus) != 0)
    stopOnExitStatus(kHwinfo, WEXITSTATUS(*run.waitStatus));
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
  if (file->empty()) {
    printNote(std::string(kIgnoreFileName) +
              " gives no entry, so no disk is left out");
    return;
  }
  std::set<std::string> listed;
  for (const Drive& drive : drives) listed.insert(drive.getPath());
  // Every entry that names a listed disk is checked against that disk's id,
  // also when an earlier entry has left the disk out already: two entries
  // for one name are two claims, and the run must not depend on which of
  // them comes first.
  std::set<std::string> carried;
  for (const IgnoreEntry& entry : *file) {
    if (!listed.count(entry.path)) continue;
    const std::string found = ptuuidOf(entry.path);
    if (found != entry.uuid) {
      printNote(uuidDisagreement(entry.path, entry.uuid, found));
      stopWithError(kUuidError + entry.path);
    }
    carried.insert(found);
    for (auto it = drives.begin(); it != drives.end();) {
      if (it->getPath() != entry.path) {
        ++it;
        continue;
      }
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
  for (const Drive& drive : drives) ptuuidOf(drive.getPath());
  std::set<std::string> seen = carried;
  for (auto it = drives.begin(); it != drives.end();) {
    const std::string& id = ptuuidOf(it->getPath());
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

const std::string& App::ptuuidOf(const std::string& path) {
  auto known = ptuuids.find(path);
  if (known == ptuuids.end())
    known = ptuuids.emplace(path, readPtuuid(path)).first;
  return known->second;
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

std::vector<const SmartctlRun*> App::runsOf(
    const std::list<Drive>& drives) const {
  // A disk that was never read has every value null and no exit status.
  static const SmartctlRun kNotRead{};
  std::vector<const SmartctlRun*> runs;
  runs.reserve(drives.size());
  auto next = smartctlRuns.cbegin();
  for (const Drive& drive : drives) {
    const auto run = std::find_if(
        next, smartctlRuns.cend(),
        [&drive](const auto& read) { return read.first == drive.getPath(); });
    if (run == smartctlRuns.cend()) {
      runs.push_back(&kNotRead);
      continue;
    }
    runs.push_back(&run->second);
    next = run + 1;
  }
  return runs;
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
  const std::vector<const SmartctlRun*> runs = runsOf(drives);
  auto run = runs.begin();
  for (const Drive& drive : drives) writeDisk(json, drive, **run++);
  json.endArray();
  json.key("left_out");
  json.beginArray();
  for (const LeftOutDrive& drive : leftOut) writeLeftOut(json, drive);
  json.endArray();
  json.endObject();
  printDocument(json.text() + "\n");
}

void App::printPrometheusDocument(const std::list<Drive>& drives) {
  using Type = PrometheusWriter::Type;
  // A series is its labels: a disk listed twice, or two paths that are one
  // label once made valid UTF-8, would be the same series twice, which a
  // reader of the document refuses whole.
  std::vector<std::pair<const Drive*, const SmartctlRun*>> disks;
  std::set<std::string> labels;
  const std::vector<const SmartctlRun*> runs = runsOf(drives);
  auto run = runs.begin();
  for (const Drive& drive : drives) {
    const SmartctlRun& smartctl = **run++;
    if (!labels.insert(labelValue(drive.getPath())).second) {
      printNote(visiblyQuoted(drive.getPath()) +
                " has the disk label of a disk before it: the metrics give "
                "that disk's values only");
      continue;
    }
    disks.emplace_back(&drive, &smartctl);
  }
  PrometheusWriter writer;
  writer.family("kelvaro_disk_info", Type::kGauge,
                "1 for each disk read, with the names smartctl gives it.");
  for (const auto& [drive, smartctl] : disks)
    writer.sample({{"disk", drive->getPath()},
                   {"model_family", drive->getModelFamily()},
                   {"model_name", drive->getModelName()},
                   {"serial_number", drive->getSerial()}},
                  std::uint64_t{1});
  for (const DiskFamily& family : kDiskFamilies) {
    writer.family(family.name, family.type, family.help);
    for (const auto& [drive, smartctl] : disks)
      if (const SampleValue value = family.value(*drive, *smartctl))
        writer.sample({{"disk", drive->getPath()}}, *value);
  }
  writer.family("kelvaro_disk_left_out", Type::kGauge,
                "1 for each disk that the ignore file left out, with the "
                "path of its entry.");
  std::set<std::pair<std::string, std::string>> leftOutLabels;
  for (const LeftOutDrive& drive : leftOut) {
    if (!leftOutLabels
             .emplace(labelValue(drive.path), labelValue(drive.entryPath))
             .second)
      continue;
    writer.sample({{"disk", drive.path}, {"ignore_entry", drive.entryPath}},
                  std::uint64_t{1});
  }
  writeRunFamilies(writer, true);
  printDocument(writer.text());
}
