// SPDX-License-Identifier: GPL-2.0-or-later
// The command line of the built program: --help and --version are answered
// without starting any tool, a command line that cannot be followed starts
// none either, and the options that shape a run are read as given.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "options.h"
#include "test_util.h"

namespace {

const std::string kProgram = KELVARO_PROGRAM;

// How --help tells the edition from the other one.
#ifdef KELVARO_SPINUP
constexpr const char* kEditionHelp =
    "This edition shows each disk's power-cycle count as SpinUpCount and\n"
    "keeps its capacity as the text smartctl printed; kelvaro names the same\n"
    "count PowerCycle and gives the capacity in bytes.\n";
#else
constexpr const char* kEditionHelp =
    "This edition shows each disk's power-cycle count as PowerCycle and its\n"
    "capacity in bytes; kelvaro-spinup names the same count SpinUpCount and\n"
    "keeps the capacity as the text smartctl printed.\n";
#endif

// The usage line, then the text kept for --help with the edition's
// paragraph after its first.
std::string usage() {
  std::string help = readFile(KELVARO_HELP_TEXT);
  help.insert(help.find("\n\n") + 2, kEditionHelp + std::string("\n"));
  return "Usage: " + kProgram + " [OPTION]...\n\n" + help;
}
const std::string kUsage = usage();

const std::string kVersionLine = kProgram + " " KELVARO_VERSION "\n";

// A working directory with two disks, the first named in the ignore file with
// its id: a run that starts runs all three tools.
class CommandLine : public E2e {
 protected:
  void SetUp() override {
    E2e::SetUp();
    writeTool("hwinfo", hwinfoLines({"/dev/sda", "/dev/sdb"}));
    writeTool("blkid", "echo '/dev/sda: PTUUID=\"" + std::string(kSdaUuid) +
                           "\" PTTYPE=\"gpt\"'\n");
    writeTool("smartctl", "");
    writeFile("ignoreDrives.conf", "/dev/sda:" + std::string(kSdaUuid) + "\n");
  }

  // Runs the program with `args`, shell words as they are written.
  Result runWith(const std::string& args) {
    return runShell("exec " + program() + " " + args);
  }
};

TEST_F(CommandLine, HelpAndVersionStartNoTool) {
  const struct {
    const char* args;
    const std::string& out;
  } cases[] = {
      {"--help", kUsage},
      {"-h", kUsage},
      {"--version", kVersionLine},
      {"-V", kVersionLine},
      {"--version --help", kVersionLine},
      {"-h -V", kUsage},
      {"-jh", kUsage},
      {"--timeout=5 -V", kVersionLine},
      {"--timeout 0 --json --help", kUsage},
      {"--vers", kVersionLine},
  };
  for (const auto& c : cases) {
    const Result result = runWith(c.args);
    EXPECT_EQ(c.out, result.out) << c.args;
    EXPECT_EQ(0, result.status) << c.args;
    EXPECT_EQ("", calls()) << c.args;
    EXPECT_EQ("", errors()) << c.args;
  }
}

// A mistyped option must not run a whole pass as root: it names the
// problem, points to --help and starts no tool.
TEST_F(CommandLine, UsageErrorsStartNoTool) {
  const struct {
    const char* args;
    const char* problem;
  } cases[] = {
      {"--bogus", "unrecognized option '--bogus'"},
      {"--helpme", "unrecognized option '--helpme'"},
      {"--Help", "unrecognized option '--Help'"},
      {"-x", "invalid option -- 'x'"},
      {"-v", "invalid option -- 'v'"},
      {"help", "extra operand 'help'"},
      {"-j extra words", "extra operand 'extra'"},
      {"'' -j", "extra operand ''"},
      {"-- --help", "extra operand '--help'"},
      {"--json -- -V", "extra operand '-V'"},
      {"--timeout", "option '--timeout' requires an argument"},
      {"--timeout=",
       "invalid time limit '': give whole seconds up to "
       "2147483647, 0 for none"},
      {"--timeout=abc",
       "invalid time limit 'abc': give whole seconds up to "
       "2147483647, 0 for none"},
      {"--timeout -1",
       "invalid time limit '-1': give whole seconds up to "
       "2147483647, 0 for none"},
      {"--timeout=' 5'",
       "invalid time limit ' 5': give whole seconds up to "
       "2147483647, 0 for none"},
      {"--timeout=2147483648",
       "invalid time limit '2147483648': give whole "
       "seconds up to 2147483647, 0 for none"},
      // 2^64 + 5: a count that wraps around would take it for 5 s.
      {"--timeout=18446744073709551621",
       "invalid time limit '18446744073709551621': give whole seconds up to "
       "2147483647, 0 for none"},
      {"--help=yes", "option '--help' doesn't allow an argument"},
      {"--json=1", "option '--json' doesn't allow an argument"},
      {"--json --prometheus",
       "--json and --prometheus cannot be given together"},
      {"--prometheus -j", "--json and --prometheus cannot be given together"},
      {"--output=", "empty file name for --output"},
      {"--output", "option '--output' requires an argument"},
      {"--no-wake=yes", "option '--no-wake' doesn't allow an argument"},
      {"--n", "option '--n' is ambiguous; possibilities: '--no-wake' '--nvme'"},
      // An argument may hold any byte: the message shows each control byte
      // escaped, so that it cannot put a line of its own.
      {"\"$(printf -- '--x\\n[ERROR] y')\"",
       "unrecognized option '--x\\n[ERROR] y'"},
      {"\"$(printf -- '-\\033')\"", "invalid option -- '\\x1b'"},
      {"\"$(printf -- '--timeout=1\\r\\033[2K')\"",
       "invalid time limit '1\\r\\x1b[2K': give whole seconds up to "
       "2147483647, 0 for none"},
      {"\"$(printf 'a\\tb')\"", "extra operand 'a\\tb'"},
  };
  for (const auto& c : cases) {
    const Result result = runWith(c.args);
    EXPECT_EQ("", result.out) << c.args;
    EXPECT_EQ(2, result.status) << c.args;
    EXPECT_EQ("", calls()) << c.args;
    EXPECT_EQ(kProgram + ": " + c.problem + "\nTry '" + kProgram +
                  " --help' for more information.\n",
              errors())
        << c.args;
  }
}

// The options that shape a run leave the run whole: every tool runs and the
// report is printed. -j is --json, whatever --json prints.
TEST_F(CommandLine, RunOptionsRunEveryTool) {
  const std::string wholeRun = std::string(kHwinfoCall) + "blkid [/dev/sda]\n" +
                               smartctlCall("/dev/sdb");
  const char* const cases[] = {
      "", "--timeout=5", "--timeout 5", "--timeout=0", "--timeout=007", "--"};
  for (const char* args : cases) {
    std::remove((dir + "/calls.log").c_str());
    const Result result = runWith(args);
    EXPECT_EQ(kStartLines + report(forEdition(emptyBlock("/dev/sdb"))),
              result.out)
        << args;
    EXPECT_EQ(0, result.status) << args;
    EXPECT_EQ(wholeRun, calls()) << args;
  }
  std::vector<Result> json;
  for (const char* args : {"--json", "-j", "--js"}) {
    std::remove((dir + "/calls.log").c_str());
    json.push_back(runWith(args));
    EXPECT_EQ(0, json.back().status) << args;
    EXPECT_EQ(wholeRun, calls()) << args;
    EXPECT_EQ(json.front().out, json.back().out) << args;
  }
}

// An answer that cannot be written is not a success.
TEST_F(CommandLine, UnwritableAnswerFails) {
  for (const char* opt : {"--help", "--version"}) {
    const Result result = runWith(std::string(opt) + " >/dev/full");
    EXPECT_EQ(1, result.status) << opt;
    EXPECT_EQ("kelvaro: write error: No space left on device\n", errors())
        << opt;
    EXPECT_EQ("", calls()) << opt;
  }
}

// What parseOptions makes of the command line "kelvaro ARGS...".
Options parsed(std::vector<std::string> args) {
  args.insert(args.begin(), "kelvaro");
  std::vector<char*> argv;
  for (std::string& word : args) argv.push_back(word.data());
  argv.push_back(nullptr);
  return parseOptions(static_cast<int>(args.size()), argv.data());
}

// What the parser hands the run, option by option.
TEST(ParseOptions, ReadsTheRunsOptions) {
  const struct {
    std::vector<std::string> args;
    bool json;
    int timeoutSeconds;
  } cases[] = {
      {{}, false, 120},
      {{"-j"}, true, 120},
      {{"--json"}, true, 120},
      {{"--timeout=7"}, false, 7},
      {{"--timeout", "0"}, false, 0},
      {{"--timeout=3", "--timeout=9"}, false, 9},
      {{"-j", "--timeout", "2147483647", "--"}, true, 2147483647},
  };
  for (const auto& c : cases) {
    const Options options = parsed(c.args);
    EXPECT_EQ(c.json, options.json) << testing::PrintToString(c.args);
    EXPECT_EQ(c.timeoutSeconds, options.timeoutSeconds)
        << testing::PrintToString(c.args);
  }
}

// The options of a monitoring run, each on its own and together.
TEST(ParseOptions, ReadsTheMetricsOptions) {
  const struct {
    std::vector<std::string> args;
    bool prometheus;
    std::string outputFile;
    bool noWake;
  } cases[] = {
      {{}, false, "", false},
      {{"--prometheus"}, true, "", false},
      {{"--output=m.prom"}, false, "m.prom", false},
      {{"--output", "-j"}, false, "-j", false},
      {{"--output=a", "--output=b/c"}, false, "b/c", false},
      {{"--no-wake"}, false, "", true},
      {{"--prom", "--no-w", "--out=/x y"}, true, "/x y", true},
  };
  for (const auto& c : cases) {
    const Options options = parsed(c.args);
    EXPECT_EQ(c.prometheus, options.prometheus)
        << testing::PrintToString(c.args);
    EXPECT_EQ(c.outputFile, options.outputFile)
        << testing::PrintToString(c.args);
    EXPECT_EQ(c.noWake, options.noWake) << testing::PrintToString(c.args);
    EXPECT_FALSE(options.json) << testing::PrintToString(c.args);
  }
}

}  // namespace
