// SPDX-License-Identifier: GPL-2.0-or-later
#ifndef KELVARO_MEMBER_TEXT_H_
#define KELVARO_MEMBER_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

// The text of one member on a line of smartctl's output, which prints one
// member per line: its value, a string value as text, a leading count.

/// The value of the member whose `key` (quoted name, colon, blank) occurs in
/// `line`: what follows the key, less trailing white space and then one
/// trailing comma. False when the line does not hold the key.
bool memberValue(std::string_view line, std::string_view key,
                 std::string& value);

/// A JSON string value as text: when `value` is enclosed in double quotes,
/// drops them and turns \" \\ and \/ into the character they stand for. Every
/// other escape stays as written, so no control character reaches the
/// terminal. Anything else comes back unchanged.
std::string unquoteText(std::string_view value);

/// The number that `text` starts with, read as strtoull does (leading white
/// space, an optional sign, decimal digits), but 0 when there are no digits or
/// the number is negative, and `max` when it is larger than `max`.
std::uint64_t leadingCount(std::string_view text, std::uint64_t max);

#endif  // KELVARO_MEMBER_TEXT_H_
