// SPDX-License-Identifier: GPL-2.0-or-later
#ifndef KELVARO_FIELDS_H_
#define KELVARO_FIELDS_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "edition.h"
#include "prometheus.h"

// The seven values a disk carries, each described once: where smartctl
// prints it, the tagged line it gives, its report label, its JSON member
// and its metric. The reader, the report and both documents read them
// here; each keeps the values in an order of its own (below).

/// The seven values, in the order the extractors read them.
enum class Field {
  kModelFamily,
  kModelName,
  kSerial,
  kCapacity,
  kErrorCount,
  kPowerOnHours,
  kCounter,  // the power-cycle count, or the spin-up count; the last
};
/// How many values there are: one past the last of Field.
inline constexpr std::size_t kFieldCount =
    static_cast<std::size_t>(Field::kCounter) + 1;

/// `field`'s place in Field, which indexes whatever is kept per value.
constexpr std::size_t indexOf(Field field) {
  return static_cast<std::size_t>(field);
}

/// How a value is kept: text (unquoted as smartctl's JSON writes it), a
/// count, or the capacity, a count of bytes, or in the spin-up edition the
/// text as printed.
enum class FieldKind { kText, kCount, kCapacity };

struct FieldRow {
  Field field;
  FieldKind kind;
  // smartctl's member: the quoted name, a colon and a blank, so that
  // "hours" matches neither "lifetime_hours" nor "power_on_hours", and
  // "model_name" does not match "scsi_model_name". No name holds a double
  // quote.
  std::string_view key;
  // The member SCSI disks print instead, in the same form; empty when
  // there is none. It prints no tagged line.
  std::string_view fallbackKey;
  // What the tagged line starts with.
  std::string_view tag;
  // The report's label. The labels are padded to 15 characters, so that
  // their values start in one column; the power-cycle label is one blank
  // shorter, so its value starts one column to the left: the layout that
  // readers of the report rely on.
  std::string_view label;
  // The member of a disk's object in the JSON document. A text value is
  // also the label of that name on the kelvaro_disk_info sample.
  std::string_view member;
  // The metric family of its own that the value is a sample of, with its
  // type and help text, and what the value is multiplied by to be one;
  // empty for a text value.
  std::string_view metric;
  PrometheusWriter::Type metricType;
  std::string_view metricHelp;
  std::uint64_t metricScale;
};

namespace field_detail {
using Type = PrometheusWriter::Type;
// smartctl counts the power-on time in whole hours; the metric is seconds.
inline constexpr std::uint64_t kSecondsPerHour = 3600;
}  // namespace field_detail

/// The seven values, in Field's order. Each row: field, kind, key, fallback
/// key, tag, label, member, metric, its type, its help, its scale.
inline constexpr FieldRow kFields[] = {
    {Field::kModelFamily, FieldKind::kText, "\"model_family\": ", "",
     "ModelFamily |", "ModelFamily:   ", "model_family", "",
     field_detail::Type::kGauge, "", 1},
    // smartctl 7.3 and 7.4 print no model_name for SCSI disks.
    {Field::kModelName, FieldKind::kText,
     "\"model_name\": ", "\"scsi_model_name\": ", "ModelName |",
     "ModelName:     ", "model_name", "", field_detail::Type::kGauge, "", 1},
    {Field::kSerial, FieldKind::kText, "\"serial_number\": ", "", "Serial |",
     "Serial:        ", "serial_number", "", field_detail::Type::kGauge, "", 1},
    {Field::kCapacity, FieldKind::kCapacity, "\"bytes\": ", "", "Capacity |",
     "Capacity:      ", KELVARO_COUNTER_NAME("capacity_bytes", "capacity_text"),
     "kelvaro_disk_capacity_bytes", field_detail::Type::kGauge,
     "The disk's capacity, as smartctl gives it.", 1},
    {Field::kErrorCount, FieldKind::kCount, "\"error_count_total\": ", "",
     "ErrorCount |", "ErrorCount:    ", "error_count",
     "kelvaro_disk_errors_total", field_detail::Type::kCounter,
     "The failed self-tests in the disk's ATA self-test log, as smartctl "
     "counts them.",
     1},
    {Field::kPowerOnHours, FieldKind::kCount, "\"hours\": ", "",
     "PowerOnHours |", "PowerOnHours:  ", "power_on_hours",
     "kelvaro_disk_power_on_time_seconds", field_detail::Type::kGauge,
     "How long the disk has been powered on, in smartctl's whole hours.",
     field_detail::kSecondsPerHour},
    // smartctl counts spin-ups and power cycles with the same member; the
    // two editions only name it differently. A power cycle and a spin-up
    // are not the same event, so an alert written for one edition's
    // counter never reads the other's metric. SCSI disks count start-stop
    // cycles instead.
    {Field::kCounter, FieldKind::kCount,
     "\"power_cycle_count\": ", "\"accumulated_start_stop_cycles\": ",
     KELVARO_COUNTER_NAME("PowerCycle |", "SpinUpCount |"),
     KELVARO_COUNTER_NAME("PowerCycle:   ", "SpinUpCount:   "),
     KELVARO_COUNTER_NAME("power_cycle_count", "spin_up_count"),
     KELVARO_COUNTER_NAME("kelvaro_disk_power_cycles_total",
                          "kelvaro_disk_spin_ups_total"),
     field_detail::Type::kCounter,
     KELVARO_COUNTER_NAME("The disk's power cycles, as smartctl counts them.",
                          "The disk's spin-ups, as smartctl counts them."),
     1},
};

/// The row of `field`.
constexpr const FieldRow& fieldRow(Field field) {
  return kFields[indexOf(field)];
}

/// The order of the report's lines.
inline constexpr Field kReportOrder[] = {
    Field::kModelFamily,  Field::kModelName, Field::kCapacity,   Field::kSerial,
    Field::kPowerOnHours, Field::kCounter,   Field::kErrorCount,
};
/// The order of a disk's members in the JSON document.
inline constexpr Field kJsonOrder[] = {
    Field::kModelFamily, Field::kModelName,    Field::kSerial,
    Field::kCapacity,    Field::kPowerOnHours, Field::kCounter,
    Field::kErrorCount,
};
/// The order of the values' metric families, each value with a metric
/// once; the text values label kelvaro_disk_info in Field's order instead.
inline constexpr Field kMetricOrder[] = {
    Field::kCapacity,
    Field::kPowerOnHours,
    Field::kCounter,
    Field::kErrorCount,
};

namespace field_detail {

constexpr bool rowsInFieldOrder() {
  for (std::size_t i = 0; i < kFieldCount; ++i)
    if (indexOf(kFields[i].field) != i) return false;
  return sizeof kFields / sizeof kFields[0] == kFieldCount;
}

// Whether `order` names each value for which `wanted` holds exactly once,
// and no other.
template <std::size_t N, typename Wanted>
constexpr bool eachOnce(const Field (&order)[N], Wanted wanted) {
  for (const FieldRow& row : kFields) {
    std::size_t times = 0;
    for (const Field field : order) times += field == row.field;
    if (times != (wanted(row) ? 1 : 0)) return false;
  }
  return true;
}

constexpr bool every(const FieldRow&) { return true; }
constexpr bool hasMetric(const FieldRow& row) { return !row.metric.empty(); }

static_assert(rowsInFieldOrder(), "kFields holds each value, in Field's order");
static_assert(eachOnce(kReportOrder, every),
              "the report shows each value once");
static_assert(eachOnce(kJsonOrder, every),
              "the JSON document has each value once");
static_assert(eachOnce(kMetricOrder, hasMetric),
              "each value with a metric has its family once");
static_assert(
    [] {
      for (const FieldRow& row : kFields)
        if (hasMetric(row) == (row.kind == FieldKind::kText)) return false;
      return true;
    }(),
    "every value but the text ones has a metric of its own");

}  // namespace field_detail

#endif  // KELVARO_FIELDS_H_
