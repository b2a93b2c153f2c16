// SPDX-License-Identifier: GPL-2.0-or-later
#include "documents.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>
#include <type_traits>

#include "edition.h"
#include "fields.h"
#include "json.h"
#include "member_text.h"
#include "output.h"
#include "prometheus.h"
#include "smartctl_status.h"

namespace {

// The program's version, which the build gives.
constexpr const char* kVersion = KELVARO_VERSION;

// A value as the JSON document writes it: text as a string, a count as a
// number; the capacity is either, as the edition keeps it.
void writeValue(JsonWriter& json, std::string_view text) { json.string(text); }
void writeValue(JsonWriter& json, std::uint64_t count) { json.number(count); }

// The "nvme" member of a disk: null for a disk that is no NVMe drive.
void writeNvme(JsonWriter& json, const SmartctlRun& run) {
  json.key("nvme");
  if (!run.nvme) {
    json.null();
    return;
  }
  json.beginObject();
  json.key("namespaces");
  json.beginArray();
  for (const std::string& path : run.nvme->namespaces) json.string(path);
  json.endArray();
  for (std::size_t i = 0; i < kNvmeHealthCount; ++i) {
    json.key(kNvmeHealthMembers[i]);
    if (run.nvme->health[i])
      json.number(*run.nvme->health[i]);
    else
      json.null();
  }
  json.endObject();
}

// Writes the object of one disk: its path, its values, how smartctl ended
// for it, and with NVMe drives taken stock of, its "nvme" member.
void writeDisk(JsonWriter& json, const Drive& drive, const SmartctlRun& run,
               bool withNvme) {
  json.beginObject();
  json.key("path");
  json.string(drive.getPath());
  for (const Field field : kJsonOrder) {
    json.key(fieldRow(field).member);
    if (run.found[indexOf(field)])
      withValue(drive, field,
                [&json](const auto& value) { writeValue(json, value); });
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
  json.key("health");
  json.beginObject();
  json.key("verdict");
  json.string(verdictName(run.health.verdict));
  json.key("reasons");
  json.beginArray();
  for (const std::string& reason : run.health.reasons) json.string(reason);
  json.endArray();
  json.endObject();
  if (withNvme) writeNvme(json, run);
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

// A disk's value as a sample gives it; none when smartctl did not print it.
using SampleValue = std::optional<std::uint64_t>;

// A count as a sample, and the capacity in bytes. The spin-up edition keeps
// smartctl's text, which is a sample only when it is a count in decimal
// digits.
SampleValue sampleOf(std::uint64_t count) { return count; }
SampleValue sampleOf(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != text.npos)
    return std::nullopt;
  return leadingCount(text, std::numeric_limits<std::uint64_t>::max());
}

// A disk's sample of the metric family of `field`'s value.
SampleValue valueSample(const Drive& drive, const SmartctlRun& run,
                        Field field) {
  if (!run.found[indexOf(field)]) return std::nullopt;
  const SampleValue value =
      withValue(drive, field, [](const auto& kept) { return sampleOf(kept); });
  if (!value) return std::nullopt;
  return *value * fieldRow(field).metricScale;
}

// The metric families of an NVMe drive's health log, in kNvmeHealthMembers'
// order. The error-log entries grow with every command the drive refuses,
// so they are named as what they are, not as errors of the disk.
struct NvmeFamily {
  std::string_view name;
  PrometheusWriter::Type type;
  std::string_view help;
};
constexpr NvmeFamily kNvmeFamilies[kNvmeHealthCount] = {
    {"kelvaro_disk_nvme_critical_warning", PrometheusWriter::Type::kGauge,
     "The NVMe drive's critical warning bits, as its health log gives them."},
    {"kelvaro_disk_nvme_available_spare_percent",
     PrometheusWriter::Type::kGauge,
     "The NVMe drive's spare capacity left, in percent."},
    {"kelvaro_disk_nvme_available_spare_threshold_percent",
     PrometheusWriter::Type::kGauge,
     "The spare capacity below which the NVMe drive warns, in percent."},
    {"kelvaro_disk_nvme_percentage_used_percent",
     PrometheusWriter::Type::kGauge,
     "The NVMe drive's estimate of its life used, in percent; may pass 100."},
    {"kelvaro_disk_nvme_media_errors_total", PrometheusWriter::Type::kCounter,
     "Unrecovered data integrity errors the NVMe drive counted."},
    {"kelvaro_disk_nvme_unsafe_shutdowns_total",
     PrometheusWriter::Type::kCounter,
     "Times the NVMe drive lost power without being told to shut down."},
    {"kelvaro_disk_nvme_error_log_entries_total",
     PrometheusWriter::Type::kCounter,
     "Entries of the NVMe drive's error log, which grow also with commands "
     "it merely refused."},
    {"kelvaro_disk_nvme_temperature_celsius", PrometheusWriter::Type::kGauge,
     "The NVMe drive's temperature, as smartctl gives it."},
};

// The metric families of how smartctl ended for each disk, one number per
// disk, after the values' own (kMetricOrder): each with its name, its type,
// its help text, and the disk's value.
struct DiskFamily {
  std::string_view name;
  PrometheusWriter::Type type;
  std::string_view help;
  SampleValue (*value)(const SmartctlRun& run);
};
constexpr DiskFamily kRunFamilies[] = {
    {"kelvaro_disk_smartctl_exit_status", PrometheusWriter::Type::kGauge,
     "smartctl's exit status for the disk; no sample when it was ended.",
     [](const SmartctlRun& run) -> SampleValue {
       if (!run.exitStatus) return std::nullopt;
       return static_cast<std::uint64_t>(*run.exitStatus);
     }},
    {"kelvaro_disk_failing", PrometheusWriter::Type::kGauge,
     "1 when smartctl's exit status says that the disk is failing.",
     [](const SmartctlRun& run) -> SampleValue {
       return run.exitStatus && saysDiskFailing(*run.exitStatus);
     }},
    {"kelvaro_disk_timed_out", PrometheusWriter::Type::kGauge,
     "1 when smartctl ran past the time limit and was ended.",
     [](const SmartctlRun& run) -> SampleValue { return run.timedOut; }},
    {"kelvaro_disk_asleep", PrometheusWriter::Type::kGauge,
     "1 when the disk was in standby or sleep and was left so, unread.",
     [](const SmartctlRun& run) -> SampleValue { return run.asleep; }},
};

}  // namespace

SmartctlRun lastSmartctlRun() {
  SmartctlRun run{};
  run.exitStatus = SMART::exitStatus;
  run.timedOut = SMART::timedOut;
  run.notes = SMART::notes;
  run.asleep = SMART::asleep;
  run.health = SMART::health;
  for (const FieldRow& row : kFields)
    run.found[indexOf(row.field)] = SMART::found(row.field);
  return run;
}

std::vector<const SmartctlRun*> runsOfRecords(
    const std::list<Drive>& drives, const SmartctlRuns& smartctlRuns) {
  // A disk that was never read has every value null, no exit status, and
  // nothing to judge.
  static const SmartctlRun kNotRead = [] {
    SmartctlRun run{};
    run.health.reasons = {"smartctl did not read the disk"};
    return run;
  }();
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

void writeJsonDocument(const std::list<Drive>& drives,
                       const SmartctlRuns& smartctlRuns,
                       const std::vector<LeftOutDrive>& leftOut,
                       bool withNvme) {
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
  const std::vector<const SmartctlRun*> runs =
      runsOfRecords(drives, smartctlRuns);
  auto run = runs.begin();
  for (const Drive& drive : drives) writeDisk(json, drive, **run++, withNvme);
  json.endArray();
  json.key("left_out");
  json.beginArray();
  for (const LeftOutDrive& drive : leftOut) writeLeftOut(json, drive);
  json.endArray();
  json.endObject();
  printDocument(json.text() + "\n");
}

void writePrometheusDocument(const std::list<Drive>& drives,
                             const SmartctlRuns& smartctlRuns,
                             const std::vector<LeftOutDrive>& leftOut,
                             bool withNvme) {
  using Type = PrometheusWriter::Type;
  // A series is its labels: a disk listed twice, or two paths that are one
  // label once made valid UTF-8, would be the same series twice, which a
  // reader of the document refuses whole.
  std::vector<std::pair<const Drive*, const SmartctlRun*>> disks;
  std::set<std::string> labels;
  const std::vector<const SmartctlRun*> runs =
      runsOfRecords(drives, smartctlRuns);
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
  for (const auto& [drive, smartctl] : disks) {
    // The text values are the info sample's labels, named as their JSON
    // members; every other value has a family of its own.
    PrometheusWriter::Labels info = {{"disk", drive->getPath()}};
    for (const FieldRow& row : kFields)
      if (row.kind == FieldKind::kText)
        withValue(*drive, row.field, [&info, &row](const auto& value) {
          if constexpr (std::is_same_v<std::decay_t<decltype(value)>,
                                       std::string>)
            info.emplace_back(row.member, value);
        });
    writer.sample(info, std::uint64_t{1});
  }
  for (const Field field : kMetricOrder) {
    const FieldRow& row = fieldRow(field);
    writer.family(row.metric, row.metricType, row.metricHelp);
    for (const auto& [drive, smartctl] : disks)
      if (const SampleValue value = valueSample(*drive, *smartctl, field))
        writer.sample({{"disk", drive->getPath()}}, *value);
  }
  for (const DiskFamily& family : kRunFamilies) {
    writer.family(family.name, family.type, family.help);
    for (const auto& [drive, smartctl] : disks)
      if (const SampleValue value = family.value(*smartctl))
        writer.sample({{"disk", drive->getPath()}}, *value);
  }
  if (withNvme) {
    writer.family("kelvaro_disk_nvme_namespace", Type::kGauge,
                  "1 for each namespace of each NVMe drive read.");
    for (const auto& [drive, smartctl] : disks)
      if (smartctl->nvme)
        for (const std::string& path : smartctl->nvme->namespaces)
          writer.sample({{"disk", drive->getPath()}, {"namespace", path}},
                        std::uint64_t{1});
    for (std::size_t i = 0; i < kNvmeHealthCount; ++i) {
      writer.family(kNvmeFamilies[i].name, kNvmeFamilies[i].type,
                    kNvmeFamilies[i].help);
      for (const auto& [drive, smartctl] : disks)
        if (smartctl->nvme && smartctl->nvme->health[i])
          writer.sample({{"disk", drive->getPath()}},
                        *smartctl->nvme->health[i]);
    }
  }
  // The verdict as a state set: one sample per verdict, 1 for the disk's
  // own, so that an alert reads kelvaro_disk_health{verdict="fail"} == 1.
  writer.family("kelvaro_disk_health", Type::kGauge,
                "1 for the disk's health verdict (ok, warn, fail or unknown), "
                "0 for each other one.");
  for (const auto& [drive, smartctl] : disks)
    for (const Health::Verdict verdict : kVerdicts)
      writer.sample({{"disk", drive->getPath()},
                     {"verdict", std::string(verdictName(verdict))}},
                    std::uint64_t{smartctl->health.verdict == verdict});
  // Two reasons that are one label (the same attribute listed twice, say)
  // would be one series twice.
  writer.family("kelvaro_disk_health_reason_info", Type::kGauge,
                "1 for each reason of the disk's health verdict.");
  for (const auto& [drive, smartctl] : disks) {
    std::set<std::string> reasons;
    for (const std::string& reason : smartctl->health.reasons)
      if (reasons.insert(labelValue(reason)).second)
        writer.sample({{"disk", drive->getPath()}, {"reason", reason}},
                      std::uint64_t{1});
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

void writeStopDocument(std::string_view line) {
  PrometheusWriter writer;
  writeRunFamilies(writer, false, line);
  printDocument(writer.text());
  commitOutputFile();
}
