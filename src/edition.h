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
// edition, the second in the spin-up edition. The values' texts that differ
// (the counter's tag, label, member and metric, the capacity's member) are
// spelt so in their table, fields.h.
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
