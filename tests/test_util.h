// SPDX-License-Identifier: GPL-2.0-or-later
#ifndef KELVARO_TESTS_TEST_UTIL_H_
#define KELVARO_TESTS_TEST_UTIL_H_

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

/// Every line a shell command line prints, newline kept.
std::vector<std::string> readAll(const std::string& commandLine);

/// `text` as one word for the shell of the tests' command lines and
/// stand-ins: inside '...', each ' written as '\''.
std::string shellQuote(const std::string& text);

/// The whole content of a file; empty when it cannot be read.
std::string readFile(const std::string& path);

/// The /dev/sd disks of the recorded hwinfo listing (fixture
/// hwinfo-short-disk.txt), in its order, read off the file by hand.
extern const std::vector<std::string> kRecordedSdDisks;

/// The values a line of tests/json_fields.py lists for a value that the
/// output gives only outside its place, any of which will do; none for a
/// line that gives the value itself (or none).
std::vector<std::string> anyOfTheseValues(const std::string& line);

/// Path of a recorded tool output kept in tests/fixtures.
std::string fixture(const std::string& name);

/// The expected text written for the power-cycle edition, as the edition
/// under test prints it: the spin-up edition names the counter SpinUpCount
/// in its tagged lines and in the report, and shows a missing capacity as
/// empty text.
std::string forEdition(std::string text);

/// Collects what std::cout receives while it lives.
class CoutCapture {
 public:
  CoutCapture() : saved(std::cout.rdbuf(buffer.rdbuf())) {}
  ~CoutCapture() { std::cout.rdbuf(saved); }
  std::string text() const { return buffer.str(); }

 private:
  std::ostringstream buffer;
  std::streambuf* saved;
};

#endif  // KELVARO_TESTS_TEST_UTIL_H_
