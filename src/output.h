#ifndef KELVARO_OUTPUT_H_
#define KELVARO_OUTPUT_H_

#include <iostream>
#include <string>
#include <string_view>

/// Ends the run at once if standard output has failed: a report that could
/// not be written whole must not end with status 0. A broken pipe ends it
/// without a word (the reader is gone, as with SIGPIPE at its default); any
/// other error is named on standard error. Either way the status is 1 and no
/// further tool starts.
void checkStandardOutput();

/// Writes one line made of `parts` to standard output, flushes it, and ends
/// the run if that failed. Every line the program prints goes through here.
template <typename... Parts>
void printLine(const Parts&... parts) {
  (std::cout << ... << parts) << std::endl;
  checkStandardOutput();
}

/// Prints "[ERROR] " and `message` as one line and ends the run with
/// status 1.
[[noreturn]] void stopWithError(std::string_view message);

/// Writes "kelvaro: " and `note` as one line on standard error: a word for
/// the person reading, which never changes standard output.
void printNote(std::string_view note);

/// `text` in double quotes, with every byte that is not printable ASCII, the
/// quote and the backslash written as an escape (\r, \t, \n, \", \\, \xNN),
/// so that a note shows exactly what a value holds.
std::string visiblyQuoted(std::string_view text);

#endif  // KELVARO_OUTPUT_H_
