// The command line of the built program: --help and --version are answered
// without starting any tool; every other argument leaves the run as it is.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "e2e_fixture.h"
#include "test_util.h"

namespace {

const std::string kProgram = KELVARO_PROGRAM;

// The usage line, then the text kept for --help.
const std::string kUsage = "Usage: " + kProgram + " [--help | --version]\n\n" +
                           readFile(KELVARO_HELP_TEXT);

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
      {"-x --help", kUsage},
      {"extra words -V", kVersionLine},
      {"--version --help", kVersionLine},
      {"-h -V", kUsage},
  };
  for (const auto& c : cases) {
    const Result result = runWith(c.args);
    EXPECT_EQ(c.out, result.out) << c.args;
    EXPECT_EQ(0, result.status) << c.args;
    EXPECT_EQ("", calls()) << c.args;
    EXPECT_EQ("", errors()) << c.args;
  }
}

// Arguments that only look like the two options change nothing: the whole
// run happens, with the ignore check and the report.
TEST_F(CommandLine, OtherArgumentsAreIgnored) {
  const char* const cases[] = {"", "--helpme", "-hV", "--Help", "help",
                               "-v", "--", "'' '--version '"};
  for (const char* args : cases) {
    std::remove((dir + "/calls.log").c_str());
    const Result result = runWith(args);
    EXPECT_EQ(kStartLines + report(forEdition(emptyBlock("/dev/sdb"))),
              result.out)
        << args;
    EXPECT_EQ(0, result.status) << args;
    EXPECT_EQ(std::string(kHwinfoCall) + "blkid [/dev/sda]\n" +
                  smartctlCall("/dev/sdb"),
              calls())
        << args;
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

}  // namespace
