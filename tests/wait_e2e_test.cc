// SPDX-License-Identifier: GPL-2.0-or-later
// How the program waits on its tools and on its own standard streams: the
// time limit holds whatever a tool writes and whatever it leaves open, no
// process of a tool's group outlives the program, and what the program and
// its tools write reaches a slow or non-blocking reader whole.

#include <csignal>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace {

// Starts the program with its standard error on a pipe read slowly, at
// about 1 MB/s: a reader that sleeps between small reads, and copies what
// it reads to the standard error it had.
constexpr const char* kStandardErrorReadSlowly =
    "python3 -c 'import os, sys, time\n"
    "r, w = os.pipe()\n"
    "if os.fork() == 0:\n"
    "    os.close(w)\n"
    "    while True:\n"
    "        piece = os.read(r, 1024)\n"
    "        if not piece: os._exit(0)\n"
    "        os.write(2, piece)\n"
    "        time.sleep(0.001)\n"
    "os.close(r); os.dup2(w, 2); os.close(w)\n"
    "os.execv(sys.argv[1], sys.argv[1:])'";

// Starts the program with standard output (1) or error (2) on a
// non-blocking pipe whose reader starts a second late, so that the pipe is
// full for a while; the reader then copies it to what the descriptor was.
std::string onNonBlockingPipeReadLate(int fd) {
  const std::string n = std::to_string(fd);
  return "python3 -c 'import fcntl, os, sys, time\n"
         "r, w = os.pipe()\n"
         "if os.fork() == 0:\n"
         "    os.close(w)\n"
         "    time.sleep(1)\n"
         "    while True:\n"
         "        piece = os.read(r, 65536)\n"
         "        if not piece: os._exit(0)\n"
         "        while piece: piece = piece[os.write(" +
         n +
         ", piece):]\n"
         "os.close(r)\n"
         "fcntl.fcntl(w, fcntl.F_SETFL, os.O_NONBLOCK)\n"
         "os.dup2(w, " +
         n +
         "); os.close(w)\n"
         "os.execv(sys.argv[1], sys.argv[1:])'";
}

const std::string kTwoDisks = hwinfoLines({"/dev/sda", "/dev/sdb"});
const std::string kSdaBlkid = replay("$1", {{"/dev/sda", "blkid-sda.txt"}});
const std::string kSdaEntry = "/dev/sda:" + std::string(kSdaUuid) + "\n";
const std::string kBothSmartctlCalls = std::string(kHwinfoCall) +
                                       smartctlCall("/dev/sda") +
                                       smartctlCall("/dev/sdb");
const std::string kBothEmpty =
    report(emptyBlock("/dev/sda") + emptyBlock("/dev/sdb"));

std::string sdaPastTheLimit(int seconds) {
  return "kelvaro: /dev/sda: smartctl ran past the time limit of " +
         std::to_string(seconds) +
         " s and was ended; the disk's values are left out\n";
}

// A smartctl that, for /dev/sda, notes its process group in group.log,
// runs `rest` and waits; for any other disk it prints nothing.
std::string sdaSmartctl(const std::string& rest) {
  return "if [ \"$3\" = /dev/sda ]; then echo $$ > group.log; " + rest +
         "; fi\n";
}

// Once the smartctl for /dev/sda has noted its group, the program is sent
// `signal`.
std::string signalOnceSmartctlRuns(const std::string& signal) {
  return "{ ( while [ ! -s group.log ]; do sleep 0.05; done; kill -" + signal +
         " $KELVARO_PID ) & } && ";
}

// A tool run costs at most the limit, the grace after SIGTERM and one
// second more; each row gives its bound in those terms.
constexpr int kLimit = 2;
constexpr double kGraceAndASecond = 1 + 1;

std::vector<E2eCase> waits() {
  const std::string start = kStartLines;
  return {
      // A tool that floods its standard error while its output stays open,
      // to a reader of ours that is slow, still ends at the limit.
      E2eCase("HwinfoFloodingStandardErrorStopsAtTheLimit")
          .hwinfo(kTwoDisks + "exec yes flood 3>&1 >&2\n")
          .smartctl("")
          .arguments("--timeout=2")
          .wrapper(kStandardErrorReadSlowly)
          .timeLimit(15)
          .takesAtMost(kLimit + kGraceAndASecond)
          .out(start + "[ERROR] ./hwinfo ran past the time limit of 2 s\n")
          .status(1)
          .calls(kHwinfoCall)
          .stderrHas("flood\n"),
      E2eCase("BlkidFloodingStandardErrorStopsAtTheLimit")
          .hwinfo(kTwoDisks)
          .blkid(kSdaBlkid + "exec yes flood 3>&1 >&2\n")
          .smartctl("")
          .ignoreFile(kSdaEntry)
          .arguments("--timeout=2")
          .wrapper(kStandardErrorReadSlowly)
          .timeLimit(15)
          .takesAtMost(kLimit + kGraceAndASecond)
          .out(start +
               "[ERROR] ./blkid for /dev/sda ran past the time limit of 2 s\n")
          .status(1)
          .calls(kHwinfoCall + std::string("blkid [/dev/sda]\n"))
          .stderrHas("flood\n"),
      E2eCase("SmartctlFloodingStandardErrorCostsOnlyItsDisk")
          .hwinfo(kTwoDisks)
          .smartctl(sdaSmartctl("exec yes flood 3>&1 >&2"))
          .ignoreFile("")
          .arguments("--timeout=2")
          .wrapper(kStandardErrorReadSlowly)
          .timeLimit(15)
          .takesAtMost(kLimit + kGraceAndASecond)
          .out(start + kBothEmpty)
          .calls(kBothSmartctlCalls)
          .stderrHas(sdaPastTheLimit(kLimit))
          .noGroupLeft("group.log"),
      // hwinfo ends at once, but a process it started floods standard
      // error on: it is named, ended a second later, and hwinfo's own
      // status decides.
      E2eCase("GrandchildFloodingAfterHwinfoEndsIsEnded")
          .hwinfo(kTwoDisks + "echo $$ > group.log\n" +
                  "(exec >&-; yes flood >&2) &\n")
          .smartctl("")
          .ignoreFile("")
          .wrapper(kStandardErrorReadSlowly)
          .timeLimit(15)
          .takesAtMost(kGraceAndASecond)
          .out(start + kBothEmpty)
          .calls(kBothSmartctlCalls)
          .stderrHas("\nkelvaro: ./hwinfo: a process the tool started still "
                     "holds its output\n")
          .noGroupLeft("group.log"),
      // A helper of hwinfo's in a session of its own holds its output: not
      // hwinfo running past the limit, and not waited for.
      E2eCase("DetachedHelperHoldingHwinfosOutputIsNamed")
          .hwinfo(kTwoDisks + "setsid sleep 10 &\n")
          .smartctl("")
          .ignoreFile("")
          .arguments("--timeout=5")
          .timeLimit(15)
          .takesAtMost(kGraceAndASecond)
          .out(start + kBothEmpty)
          .calls(kBothSmartctlCalls)
          .stderrIs("kelvaro: ./hwinfo: a process the tool started still "
                    "holds its output\n" +
                    std::string(kNoEntryNote)),
      // The leader dies of SIGTERM; its child, which ignores it, gets
      // SIGKILL after the grace.
      E2eCase("SmartctlChildIgnoringSigtermIsKilled")
          .hwinfo(kTwoDisks)
          .smartctl(
              sdaSmartctl("sh -c \"trap '' TERM; exec sleep 300\" & sleep 300"))
          .ignoreFile("")
          .arguments("--timeout=2")
          .timeLimit(15)
          .takesAtMost(kLimit + kGraceAndASecond)
          .out(start + kBothEmpty)
          .calls(kBothSmartctlCalls)
          .stderrIs(kNoEntryNote + sdaPastTheLimit(kLimit))
          .noGroupLeft("group.log"),
      // Ended by a signal, the program first ends smartctl's group, also
      // when smartctl ignores the signal passed on.
      E2eCase("SignalUsr1EndsSmartctlFirst")
          .hwinfo(kTwoDisks)
          .smartctl(sdaSmartctl("sleep 300 & wait"))
          .ignoreFile("")
          .prefix(signalOnceSmartctlRuns("USR1"))
          .timeLimit(15)
          .out(start)
          .status(128 + SIGUSR1)
          .calls(kHwinfoCall + smartctlCall("/dev/sda"))
          .noGroupLeft("group.log"),
      E2eCase("SignalAlrmEndsASmartctlThatIgnoresIt")
          .hwinfo(kTwoDisks)
          .smartctl(sdaSmartctl("trap '' ALRM; sleep 300 & wait"))
          .ignoreFile("")
          .prefix(signalOnceSmartctlRuns("ALRM"))
          .timeLimit(15)
          .out(start)
          .status(128 + SIGALRM)
          .calls(kHwinfoCall + smartctlCall("/dev/sda"))
          .noGroupLeft("group.log"),
      // Memory runs out while smartctl runs (a serial number too large to
      // copy under the limit): the run stops with its line, and smartctl
      // does not run on.
      E2eCase("OutOfMemoryWhileSmartctlRunsEndsIt")
          .hwinfo(kTwoDisks)
          .smartctl(sdaSmartctl("sleep 300 & printf '  \"serial_number\": "
                                "\"'; " +
                                bytes(40'000'000, 's') + "; echo '\",'; wait"))
          .ignoreFile("")
          .memoryLimit(100'000)
          .timeLimit(15)
          .out(start + "[ERROR] out of memory\n")
          .status(1)
          .calls(kHwinfoCall + smartctlCall("/dev/sda"))
          .noGroupLeft("group.log"),
      // A note starts a line of its own after a tool's text that did not
      // end with a newline.
      E2eCase("NoteAfterToolTextWithoutANewlineStartsItsLine")
          .hwinfo("printf 'interrupted' >&2\n")
          .smartctl("")
          .ignoreFile("")
          .out(start + report(""))
          .calls(kHwinfoCall)
          .stderrIs("interrupted\nkelvaro: hwinfo listed no /dev/sd disk\n" +
                    std::string(kNoEntryNote)),
      // A non-blocking standard error that is full for a while loses
      // nothing: neither the tool's text nor the note after it.
      E2eCase("NonBlockingStandardErrorFullForAWhileLosesNothing")
          .hwinfo(bytes(300'000, 'e') + " >&2; echo >&2\n")
          .smartctl("")
          .ignoreFile("")
          .wrapper(onNonBlockingPipeReadLate(2))
          .timeLimit(15)
          .out(start + report(""))
          .calls(kHwinfoCall)
          .stderrIs(std::string(300'000, 'e') +
                    "\nkelvaro: hwinfo listed no /dev/sd disk\n" +
                    kNoEntryNote),
      // The same for standard output: the report arrives whole.
      E2eCase("NonBlockingStandardOutputFullForAWhileLosesNothing")
          .hwinfo(kTwoDisks)
          .smartctl("awk 'BEGIN { for (i = 0; i < 20000; i++)"
                    " print \"  \\\"hours\\\": 5\" }'\n")
          .ignoreFile("")
          .wrapper(onNonBlockingPipeReadLate(1))
          .timeLimit(15)
          .outFrom([start] {
            std::string tagged;
            for (int i = 0; i < 20000; ++i) tagged += "PowerOnHours |5|\n";
            BlockValues five;
            five.hours = "5";
            return start + tagged + tagged +
                   report(block("/dev/sda", five) + block("/dev/sdb", five));
          })
          .calls(kBothSmartctlCalls),
  };
}

class Wait : public E2eRun {};

TEST_P(Wait, HoldsTheLimitAndLeavesNoTool) { runCase(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Waits, Wait, testing::ValuesIn(waits()),
                         testing::PrintToStringParamName());

}  // namespace
