// SPDX-License-Identifier: GPL-2.0-or-later
#ifndef KELVARO_EDITION_H_
#define KELVARO_EDITION_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

// Everything that differs between the two editions built from these
// sources, and nothing else. The power-cycle edition keeps the capacity as
// a number of bytes and names its counter the power-cycle count; the
// spin-up edition (built with KELVARO_SPINUP) keeps the capacity as the
// text smartctl printed and names the same counter the spin-up count.
//
// KELVARO_COUNTER_NAME(powerCycleName, spinUpName) is the edition's
// spelling of a name that holds the counter: the first in the power-cycle
// edition, the second in the spin-up edition.
#ifdef KELVARO_SPINUP
#define KELVARO_COUNTER_NAME(powerCycleName, spinUpName) spinUpName
#else
#define KELVARO_COUNTER_NAME(powerCycleName, spinUpName) powerCycleName
#endif

namespace edition {

inline constexpr bool kSpinUp = KELVARO_COUNTER_NAME(false, true);

using Capacity = std::conditional_t<kSpinUp, std::string, std::uint64_t>;

// How the edition names itself.
inline constexpr std::string_view kName =
    KELVARO_COUNTER_NAME("power-cycle", "spin-up");
// What the counter's tagged line starts with.
inline constexpr std::string_view kCounterTag =
    KELVARO_COUNTER_NAME("PowerCycle |", "SpinUpCount |");
// The counter's report label. The other labels are padded to 15 characters,
// so that their values start in one column; the power-cycle label is one
// blank shorter, so its value starts one column to the left. The report has
// always been printed so.
inline constexpr std::string_view kCounterLabel =
    KELVARO_COUNTER_NAME("PowerCycle:   ", "SpinUpCount:   ");
// The names of the counter and of the capacity in the JSON document.
inline constexpr std::string_view kCounterMember =
    KELVARO_COUNTER_NAME("power_cycle_count", "spin_up_count");
inline constexpr std::string_view kCapacityMember =
    KELVARO_COUNTER_NAME("capacity_bytes", "capacity_text");
// The counter's metric family and its help text. A power cycle and a
// spin-up are not the same event, so an alert written for one edition's
// counter never reads the other's; every other metric is named alike.
inline constexpr std::string_view kCounterMetric = KELVARO_COUNTER_NAME(
    "kelvaro_disk_power_cycles_total", "kelvaro_disk_spin_ups_total");
inline constexpr std::string_view kCounterHelp =
    KELVARO_COUNTER_NAME("The disk's power cycles, as smartctl counts them.",
                         "The disk's spin-ups, as smartctl counts them.");

// What --help says of the edition, after its usage line.
inline constexpr std::string_view kHelpText = KELVARO_COUNTER_NAME(
    "This edition shows each disk's power-cycle count as PowerCycle and its\n"
    "capacity in bytes; kelvaro-spinup names the same count SpinUpCount and\n"
    "keeps the capacity as the text smartctl printed.\n",
    "This edition shows each disk's power-cycle count as SpinUpCount and\n"
    "keeps its capacity as the text smartctl printed; kelvaro names the same\n"
    "count PowerCycle and gives the capacity in bytes.\n");

}  // namespace edition

#endif  // KELVARO_EDITION_H_
