// SPDX-License-Identifier: GPL-2.0-or-later
#include "output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "streams.h"
#include "test_util.h"

// A note shows a value exactly, whatever bytes it holds, and never sends a
// control byte to the terminal.
TEST(VisiblyQuoted, ShowsEveryByteVisibly) {
  const struct {
    std::string text;
    const char* shown;
  } cases[] = {
      {"2d0807b6-bc93-4386-b381-6fc7d9cb75ba",
       "\"2d0807b6-bc93-4386-b381-6fc7d9cb75ba\""},
      {"", "\"\""},
      {"1a2b\r", "\"1a2b\\r\""},
      {"a b\t", "\"a b\\t\""},
      {"\"q\" \\", "\"\\\"q\\\" \\\\\""},
      {"\x1b[2J\n", "\"\\x1b[2J\\n\""},
      {std::string("a\0b", 3), "\"a\\x00b\""},
      {"\xff\x7f", "\"\\xff\\x7f\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.shown, visiblyQuoted(c.text)) << c.shown;
}

// A path or a device node is named as it is unless a byte of it would not
// show as itself or would make the name ambiguous in a line of words.
TEST(VisiblyQuotedIfNeeded, QuotesOnlyWhatWouldNotShowAsItself) {
  const struct {
    std::string text;
    const char* shown;
  } cases[] = {
      {"/var/lib/kelvaro", "/var/lib/kelvaro"},
      {"/dev/nvme0n1", "/dev/nvme0n1"},
      {"/home/a b", "\"/home/a b\""},
      {"/tmp/\"x\"", "\"/tmp/\\\"x\\\"\""},
      {"/tmp/a\\b", "\"/tmp/a\\\\b\""},
      {"/tmp/\nx", "\"/tmp/\\nx\""},
      {"/tmp/\x7f", "\"/tmp/\\x7f\""},
      {"/tmp/\xc3\xa9", "\"/tmp/\\xc3\\xa9\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.shown, visiblyQuotedIfNeeded(c.text)) << c.shown;
}

TEST(PrintLine, WritesTheLineWhole) {
  CoutCapture out;
  printLine("Capacity:      ", 18446744073709551615u);
  printLine("ModelName |", std::string("M"), '|');
  printLine();
  EXPECT_EQ("Capacity:      18446744073709551615\nModelName |M|\n\n",
            out.text());
}

namespace {

// What a function did when run in a child process of its own: what it wrote
// on standard output and standard error, and how the child ended.
struct ChildRun {
  std::string out;
  std::string err;
  int status;  // the exit status, or 128 + the signal that ended it
};

std::string readToEnd(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

// In a forked child: standard error at the start of a line, as it is when
// the program starts, whatever the tests before left unended on this
// process's. Leaves standard error on /dev/null.
void startAsTheProgramDoes() {
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null == -1 || dup2(null, STDERR_FILENO) == -1) std::_Exit(125);
  startStandardErrorLine();
  std::cerr.flush();
}

// Runs `body` in a forked child whose standard output and error are files,
// so that a function that ends the process can be watched doing it.
ChildRun runInChild(const std::function<void()>& body) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    startAsTheProgramDoes();
    dup2(fileno(out), STDOUT_FILENO);
    dup2(fileno(err), STDERR_FILENO);
    body();
    std::cout.flush();
    std::_Exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  lseek(fileno(out), 0, SEEK_SET);
  lseek(fileno(err), 0, SEEK_SET);
  ChildRun run{
      readToEnd(fileno(out)), readToEnd(fileno(err)),
      WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
  std::fclose(out);
  std::fclose(err);
  return run;
}

}  // namespace

// The one way to stop: the error line on standard output after what was
// printed (and what was held back), or on standard error when the run
// gives a document, and status 1.
TEST(StopWithError, PrintsOneErrorLineAndExits) {
  const struct {
    const char* name;
    std::function<void()> body;
    ChildRun expected;
  } cases[] = {
      {"text report",
       [] {
         printLine("kelvaro");
         stopWithError("different uuid found than in ignore file:/dev/sda");
       },
       {"kelvaro\n[ERROR] different uuid found than in ignore file:/dev/sda\n",
        "kelvaro: error: different uuid found than in ignore file:/dev/sda\n",
        1}},
      // As for a terminal or 2>&1: the line once, not twice.
      {"standard error is standard output",
       [] {
         dup2(STDOUT_FILENO, STDERR_FILENO);
         printLine("kelvaro");
         stopWithError("out of luck");
       },
       {"kelvaro\n[ERROR] out of luck\n", "", 1}},
      {"held lines come first",
       [] {
         holdLines();
         printLine("Serial |S1|");
         stopWithError(
             "cannot read the output of ./smartctl: Input/output "
             "error");
       },
       {"Serial |S1|\n[ERROR] cannot read the output of ./smartctl: "
        "Input/output error\n",
        "kelvaro: error: cannot read the output of ./smartctl: Input/output "
        "error\n",
        1}},
      {"document mode",
       [] {
         setDocumentOutput();
         printLine("kelvaro");
         stopWithError("out of luck");
       },
       {"", "[ERROR] out of luck\n", 1}},
  };
  for (const auto& c : cases) {
    const ChildRun run = runInChild(c.body);
    EXPECT_EQ(c.expected.out, run.out) << c.name;
    EXPECT_EQ(c.expected.err, run.err) << c.name;
    EXPECT_EQ(c.expected.status, run.status) << c.name;
  }
}

// In document mode only the document reaches standard output; notes still
// go to standard error.
TEST(JsonOutput, OnlyTheDocumentReachesStandardOutput) {
  const ChildRun run = runInChild([] {
    setDocumentOutput();
    printLine("kelvaro");
    printLine("Serial |S1|");
    printNote("a note");
    printDocument("{\"disks\": []}\n");
  });
  EXPECT_EQ("{\"disks\": []}\n", run.out);
  EXPECT_EQ("kelvaro: a note\n", run.err);
  EXPECT_EQ(0, run.status);
}

// Held lines reach standard output whole and in order when released, and
// never when dropped.
TEST(HoldLines, ReleasedLinesAppearDroppedOnesNever) {
  CoutCapture out;
  printLine("before");
  holdLines();
  printLine("Serial |A|");
  printLine("PowerOnHours |", 5, '|');
  EXPECT_EQ("before\n", out.text());
  releaseHeldLines();
  holdLines();
  printLine("Serial |B|");
  dropHeldLines();
  printLine("after");
  EXPECT_EQ("before\nSerial |A|\nPowerOnHours |5|\nafter\n", out.text());
}

// Running out of memory ends the run with its line, never with an abort.
TEST(StopWhenMemoryRunsOut, WritesTheLineAndExits) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer ends a failed allocation itself";
#endif
  const ChildRun run = runInChild([] {
    stopWhenMemoryRunsOut();
    printLine("kelvaro");
    const rlimit small = {64 << 20, 64 << 20};
    setrlimit(RLIMIT_AS, &small);
    std::vector<char> huge(std::size_t{1} << 30);
    printLine("allocated ", huge.size());
  });
  EXPECT_EQ("kelvaro\n[ERROR] out of memory\n", run.out);
  EXPECT_EQ("kelvaro: error: out of memory\n", run.err);
  EXPECT_EQ(1, run.status);
}

// A note starts a line of its own, whatever text a tool left on standard
// error before it.
TEST(PrintNote, StartsALineOfItsOwn) {
  const struct {
    const char* before;
    const char* err;
  } cases[] = {
      {"", "kelvaro: a note\n"},
      {"interrupted", "interrupted\nkelvaro: a note\n"},
      {"whole line\n", "whole line\nkelvaro: a note\n"},
      {"a\nb", "a\nb\nkelvaro: a note\n"},
  };
  for (const auto& c : cases) {
    const ChildRun run = runInChild([&c] {
      writeStandardStreamsDirectly();
      const std::string before = c.before;
      std::size_t at = 0;
      while (at < before.size()) {
        const ssize_t n =
            writeSomeToStandardError(before.data() + at, before.size() - at);
        if (n <= 0) std::_Exit(3);
        at += static_cast<std::size_t>(n);
      }
      printNote("a note");
    });
    EXPECT_EQ(c.err, run.err) << c.before;
    EXPECT_EQ(0, run.status) << c.before;
  }
}

// Standard output and error on a non-blocking pipe that is full for a while
// (its reader starts late): every line and note arrives, in order, and the
// run ends well.
TEST(WriteStandardStreamsDirectly, WaitsForAFullNonBlockingPipe) {
  int ends[2];
  ASSERT_EQ(0, pipe(ends));
  ASSERT_EQ(0, fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK));
  constexpr int kLines = 20000;  // several times what a pipe holds
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    startAsTheProgramDoes();
    close(ends[0]);
    dup2(ends[1], STDOUT_FILENO);
    dup2(ends[1], STDERR_FILENO);
    close(ends[1]);
    writeStandardStreamsDirectly();
    for (int i = 0; i < kLines; ++i) printLine("PowerOnHours |", i, '|');
    printNote("after the lines");
    holdLines();
    printLine("held");
    releaseHeldLines();
    std::_Exit(0);
  }
  close(ends[1]);
  usleep(300'000);
  const std::string got = readToEnd(ends[0]);
  close(ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  std::string expected;
  for (int i = 0; i < kLines; ++i)
    expected += "PowerOnHours |" + std::to_string(i) + "|\n";
  expected += "kelvaro: after the lines\nheld\n";
  EXPECT_EQ(expected.size(), got.size());
  EXPECT_TRUE(expected == got) << "what arrived differs";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
