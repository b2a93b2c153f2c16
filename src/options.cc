// SPDX-License-Identifier: GPL-2.0-or-later
#include "options.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "edition.h"
#include "help.h"
#include "output.h"

namespace {

// The build names the edition's program and gives the project's version.
constexpr const char* kProgram = KELVARO_PROGRAM;
constexpr std::string_view kVersion = KELVARO_VERSION;

// The status of a command line that cannot be followed, as Debian's tools
// give it.
constexpr int kUsageStatus = 2;

// getopt_long's answers for the options that have no short form.
constexpr int kTimeoutOption = 256;
constexpr int kPrometheusOption = 257;
constexpr int kOutputOption = 258;
constexpr int kNoWakeOption = 259;
constexpr int kNvmeOption = 260;

constexpr option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"json", no_argument, nullptr, 'j'},
    {"timeout", required_argument, nullptr, kTimeoutOption},
    {"prometheus", no_argument, nullptr, kPrometheusOption},
    {"output", required_argument, nullptr, kOutputOption},
    {"no-wake", no_argument, nullptr, kNoWakeOption},
    {"nvme", no_argument, nullptr, kNvmeOption},
    {nullptr, 0, nullptr, 0},
};

// The leading '+' stops at the first operand rather than looking past it,
// so that an operand is an error wherever it stands, and nothing after `--`
// is read as an option; the ':' after it has a missing value told apart.
constexpr const char* kShortOptions = "+:hVj";

// The long option that getopt_long answers with `value`; empty for none.
std::string longNameOf(int value) {
  for (const option& each : kLongOptions)
    if (each.name && each.val == value) return each.name;
  return "";
}

// What is wrong with the option getopt_long could not take, which it
// answered with `found` and left in optopt, in getopt's own words: getopt
// says nothing itself, since an argument may hold any byte and it would
// pass them on raw. `element` is the argument it was reading.
std::string optionProblem(int found, std::string_view element) {
  if (found == ':')
    return "option '--" + longNameOf(optopt) + "' requires an argument";
  // A short option that is not one of ours, or a long one given a value.
  const std::string_view shortOptions = kShortOptions;
  if (optopt > 0 && optopt < 256 &&
      shortOptions.find(static_cast<char>(optopt)) == std::string_view::npos)
    return std::string("invalid option -- '") + static_cast<char>(optopt) + "'";
  if (optopt != 0)
    return "option '--" + longNameOf(optopt) + "' doesn't allow an argument";
  // A long option that is none of ours, or the start of more than one.
  const std::string_view given = element.substr(2, element.find('=') - 2);
  std::string matches;
  int count = 0;
  for (const option& each : kLongOptions) {
    if (!each.name ||
        std::string_view(each.name).substr(0, given.size()) != given)
      continue;
    matches += std::string(" '--") + each.name + "'";
    ++count;
  }
  if (count > 1)
    return "option '" + std::string(element) +
           "' is ambiguous; possibilities:" + matches;
  return "unrecognized option '" + std::string(element) + "'";
}

[[noreturn]] void stopWithUsageError(const std::string& problem) {
  if (!problem.empty())
    std::cerr << kProgram << ": " << withoutControlBytes(problem) << '\n';
  std::cerr << "Try '" << kProgram << " --help' for more information."
            << std::endl;
  std::exit(kUsageStatus);
}

// Whole seconds, decimal digits only: a sign, blanks or a unit would be
// guesses at what was meant.
int timeLimitFrom(const char* text) {
  const std::string_view digits = text;
  long long seconds = 0;
  bool valid = !digits.empty();
  for (const char c : digits) {
    if (c < '0' || c > '9' || seconds > INT_MAX) {
      valid = false;
      break;
    }
    seconds = seconds * 10 + (c - '0');
  }
  if (!valid || seconds > INT_MAX)
    stopWithUsageError("invalid time limit '" + std::string(digits) +
                       "': give whole seconds up to 2147483647, 0 for none");
  return static_cast<int>(seconds);
}

// The usage line, what the program does, how this edition differs from the
// other one, then the rest of the help text.
void printHelp() {
  const std::string_view help = kHelp;
  const std::size_t rest = std::min(help.find("\n\n"), help.size() - 2) + 2;
  std::cout << "Usage: " << kProgram << " [OPTION]...\n\n"
            << help.substr(0, rest) << edition::kHelpText << '\n'
            << help.substr(rest) << std::flush;
}

}  // namespace

Options parseOptions(int argc, char* argv[]) {
  // getopt names the program by argv[0] in its messages; a copy names the
  // edition instead of whatever path the program was started by.
  std::vector<char*> args(argv, argv + argc);
  if (args.empty()) args.push_back(nullptr);
  std::string name = kProgram;
  args[0] = name.data();
  args.push_back(nullptr);
  Options options;
  optind = 0;  // glibc: start afresh, forgetting any earlier parse
  opterr = 0;  // the words for an unknown option or a missing value are ours
  for (;;) {
    const int found = getopt_long(argc > 0 ? argc : 1, args.data(),
                                  kShortOptions, kLongOptions, nullptr);
    if (found == -1) break;
    switch (found) {
      case 'h':
        printHelp();
        checkStandardOutput();
        std::exit(0);
      case 'V':
        std::cout << kProgram << " " << kVersion << std::endl;
        checkStandardOutput();
        std::exit(0);
      case 'j':
        options.json = true;
        break;
      case kTimeoutOption:
        options.timeoutSeconds = timeLimitFrom(optarg);
        break;
      case kPrometheusOption:
        options.prometheus = true;
        break;
      case kOutputOption:
        // An empty name would be a file in no directory.
        if (*optarg == '\0') stopWithUsageError("empty file name for --output");
        options.outputFile = optarg;
        break;
      case kNoWakeOption:
        options.noWake = true;
        break;
      case kNvmeOption:
        options.nvme = true;
        break;
      default:
        stopWithUsageError(optionProblem(
            found, optind > 0 && optind <= argc ? argv[optind - 1] : ""));
    }
  }
  if (optind < argc)
    stopWithUsageError("extra operand '" + std::string(argv[optind]) + "'");
  // One document per run: which of the two was meant is not to be guessed.
  if (options.json && options.prometheus)
    stopWithUsageError("--json and --prometheus cannot be given together");
  return options;
}
