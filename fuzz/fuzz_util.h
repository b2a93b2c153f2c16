// SPDX-License-Identifier: GPL-2.0-or-later
#ifndef KELVARO_FUZZ_FUZZ_UTIL_H_
#define KELVARO_FUZZ_FUZZ_UTIL_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// Ends the run with a message when a property of the program does not hold;
/// libFuzzer then keeps the input that broke it.
void require(bool ok, const char* what);

/// The lines the program sees when a tool prints `data`, split by the same
/// code that splits a command's output. Also checks that split against the
/// rule written out plainly: every newline ends a line and stays in it, a
/// NUL byte cuts its line short, an unterminated rest is the last line.
std::vector<std::string> outputLines(const std::uint8_t* data,
                                     std::size_t size);

/// True when every control byte (below 0x20, or 0x7f) of `text` also occurs
/// in `source`: the program passes bytes through, but never makes one up.
bool controlBytesFrom(std::string_view text, std::string_view source);

#endif  // KELVARO_FUZZ_FUZZ_UTIL_H_
