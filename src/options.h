// SPDX-License-Identifier: GPL-2.0-or-later
#ifndef KELVARO_OPTIONS_H_
#define KELVARO_OPTIONS_H_

#include <string>

/// What the command line asks of a run.
struct Options {
  bool json = false;  // one JSON document instead of the text report
  // One document in Prometheus' text exposition format instead of the
  // report; never together with json.
  bool prometheus = false;
  // Where the report or document goes instead of standard output, replaced
  // whole; empty: standard output.
  std::string outputFile;
  // smartctl is told to leave a disk in standby or sleep as it is.
  bool noWake = false;
  // NVMe drives are taken stock of and protected too.
  bool nvme = false;
  // Each tool run may take this many seconds before it is ended; 0: no limit.
  int timeoutSeconds = 120;
};

/// Reads the command line with getopt_long: -h/--help and -V/--version are
/// answered on standard output and end the process with status 0 (1 when
/// the answer cannot be written); an unknown option, a missing or bad
/// value, or any operand ends it with status 2 after a message and a hint
/// on standard error. Nothing is started before it returns. `--` ends the
/// options; what follows it is an operand, and so an error.
Options parseOptions(int argc, char* argv[]);

#endif  // KELVARO_OPTIONS_H_
