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

// Starts the program with its standard error on a pipe that no one reads
// while the process group noted in group.log runs (12 s at most): a write
// to it blocks meanwhile. The reader then copies it to the standard error
// it had.
constexpr const char* kStandardErrorStalledWhileTheGroupRuns =
    "python3 -c 'import os, sys, time\n"
    "r, w = os.pipe()\n"
    "if os.fork() == 0:\n"
    "    os.close(w)\n"
    "    end = time.monotonic() + 12\n"
    "    while time.monotonic() < end:\n"
    "        try:\n"
    "            os.killpg(int(open(\"group.log\").read()), 0)\n"
    "        except ProcessLookupError:\n"
    "            break\n"
    "        except (OSError, ValueError):\n"
    "            pass\n"
    "        time.sleep(0.05)\n"
    "    while True:\n"
    "        piece = os.read(r, 65536)\n"
    "        if not piece: os._exit(0)\n"
    "        os.write(2, piece)\n"
    "os.close(r); os.dup2(w, 2); os.close(w)\n"
    "os.execv(sys.argv[1], sys.argv[1:])'";

// Shell text, run before the program starts, that leaves an ended process
// in the group of the tool that writes its group to group.log: a holder
// waits for that, starts a child that joins the group and ends at once,
// and does not reap it for 6 s. No signal ends what has ended, and the
// holder is none of the tool's (the program had it before its first
// tool), so the group outlives SIGKILL as a process waiting on a hung disk
// would.
constexpr const char* kEndedChildKeptInTheGroup =
    "{ python3 -c 'import os, time\n"
    "while True:\n"
    "    try: group = int(open(\"group.log\").read()); break\n"
    "    except (OSError, ValueError): time.sleep(0.01)\n"
    "if os.fork() == 0: os.setpgid(0, group); os._exit(0)\n"
    "os.chdir(\"/\"); time.sleep(6)' </dev/null >/dev/null 2>&1 & } && ";

// The tool's part of kEndedChildKeptInTheGroup.
constexpr const char* kGroupNoted = "echo $$ > group.log\n";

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

// A stand-in's helper that notes its pid in pids.log, as the tools do, so
// that the case finds it gone, and in helper.pid, which the stand-in waits
// for before it exits; its descriptors are on /dev/null, so it holds
// nothing of the tool's. `start` is what starts it: "" (in the tool's
// group), "setsid " (a session of its own), or shell words before those.
std::string helper(const std::string& start) {
  return start +
         "sh -c 'echo $$ >> pids.log; echo $$ > helper.pid; exec sleep 300' "
         "</dev/null >/dev/null 2>&1 & until [ -s helper.pid ]; do sleep "
         "0.01; done";
}

// A smartctl for /dev/sda that waits on a child, noted in pids.log.
const std::string kSdaSmartctlWaiting =
    sdaSmartctl("sleep 300 & echo $! >> pids.log; wait");

// A sanitizer handles these signals itself, to report a crash, and the
// program leaves a handler it finds in place.
constexpr const char* kSanitizersSignal =
    "the sanitizer's handler reports this signal as a crash";

// A signal that ends the program, ended while smartctl runs: what it
// passes on ends smartctl's group and its child, and the program ends by
// it. One that dumps core dumps none here.
E2eCase endedBySignal(const std::string& name, int number) {
  return E2eCase(name)
      .hwinfo(kTwoDisks)
      .smartctl(kSdaSmartctlWaiting)
      .ignoreFile("")
      .prefix("ulimit -c 0 && " +
              signalOnceSmartctlRuns(std::to_string(number)))
      .timeLimit(15)
      .takesAtMost(1)
      .out(kStartLines)
      .status(128 + number)
      .calls(kHwinfoCall + smartctlCall("/dev/sda"))
      .stderrIs(kNoEntryNote)
      .noGroupLeft("group.log");
}

// smartctl leaves a helper (helper.pid) started with `start` running for
// /dev/sda: the run goes on as if it had not, and the helper goes.
E2eCase helperLeftBySmartctl(const std::string& name,
                             const std::string& start) {
  return E2eCase(name)
      .hwinfo(kTwoDisks)
      .smartctl(sdaSmartctl(helper(start)))
      .ignoreFile("")
      .timeLimit(15)
      .out(kStartLines + kBothEmpty)
      .calls(kBothSmartctlCalls)
      .stderrIs(kNoEntryNote)
      .leavesFile("helper.pid")
      .noGroupLeft("group.log");
}

// A tool run costs at most the limit, the grace after SIGTERM and one
// second more; each row gives its bound in those terms.
constexpr int kLimit = 2;
constexpr double kGraceAndASecond = 1 + 1;
// A group left behind has had both graces.
constexpr double kBothGraces = 1 + 1;

std::vector<E2eCase> waits() {
  const std::string start = kStartLines;
  std::vector<E2eCase> cases = {
      // Every signal whose default ends the program: a few that were not
      // passed on before, the real-time ones at both ends, and those that
      // dump core.
      endedBySignal("SignalPwrEndsSmartctlFirst", SIGPWR),
      endedBySignal("SignalStkfltEndsSmartctlFirst", SIGSTKFLT),
      endedBySignal("SignalIoEndsSmartctlFirst", SIGIO),
      // valgrind 3.19 fails its own assertion now and then when SIGSYS comes
      // from another process (m_signals.c, async_signalhandler).
      endedBySignal("SignalSysEndsSmartctlFirst", SIGSYS)
          .skippedUnderARunner("valgrind may abort on a SIGSYS sent to it"),
      endedBySignal("SignalRtminEndsSmartctlFirst", SIGRTMIN),
      endedBySignal("SignalRtmaxEndsSmartctlFirst", SIGRTMAX)
          .skippedUnderARunner("valgrind keeps the last real-time signal"),
      endedBySignal("SignalAbrtEndsSmartctlFirst", SIGABRT),
      endedBySignal("SignalBusEndsSmartctlFirst", SIGBUS)
          .skippedWhenSanitized(kSanitizersSignal),
      endedBySignal("SignalFpeEndsSmartctlFirst", SIGFPE)
          .skippedWhenSanitized(kSanitizersSignal),
      endedBySignal("SignalIllEndsSmartctlFirst", SIGILL),
      endedBySignal("SignalSegvEndsSmartctlFirst", SIGSEGV)
          .skippedWhenSanitized(kSanitizersSignal),
      endedBySignal("SignalTrapEndsSmartctlFirst", SIGTRAP),
      // The output file not yet in place goes with such a signal too.
      endedBySignal("SignalRtminLeavesNoOutputFile", SIGRTMIN + 3)
          .arguments("--json --output=report.json")
          .out(""),
      // A second signal during the grace after the first neither ends the
      // program at once nor waits out the grace: SIGKILL reaches the group
      // first, and the program ends by the first signal. smartctl's child
      // ignores SIGTERM, and smartctl, when the program passes SIGTERM on,
      // sends the program SIGINT at once (the grace has just begun, however
      // slowly the machine runs) and waits again, until SIGKILL or, should
      // the program not send it, its child's end.
      E2eCase("SecondSignalDuringTheGraceKillsTheGroupFirst")
          .hwinfo(kTwoDisks)
          .smartctl("if [ \"$3\" = /dev/sda ]; then trap '' TERM; sleep 300 & "
                    "echo $! >> pids.log; trap 'kill -INT $KELVARO_PID' TERM; "
                    "echo $$ > group.log; wait; wait; fi\n")
          .ignoreFile("")
          .prefix(signalOnceSmartctlRuns("TERM"))
          .timeLimit(15)
          .takesAtMost(1)
          .out(start)
          .status(128 + SIGTERM)
          .calls(kHwinfoCall + smartctlCall("/dev/sda"))
          .stderrIs(kNoEntryNote)
          .noGroupLeft("group.log"),
      // What smartctl leaves running when it exits, with its descriptors
      // on /dev/null, holds nothing of ours and is still ended, in its
      // group and in a session of its own, each by SIGTERM at once.
      helperLeftBySmartctl("SmartctlHelperLeftInItsGroupIsEnded", "")
          .takesAtMost(1),
      helperLeftBySmartctl("SmartctlHelperStartedWithSetsidIsEnded", "setsid ")
          .takesAtMost(1),
      // So is one that ignores SIGTERM, by SIGKILL after the grace.
      helperLeftBySmartctl("SmartctlHelperIgnoringSigtermIsKilled",
                           "trap '' TERM; setsid ")
          .takesAtMost(kGraceAndASecond),
      // One the program may not end, since it runs as another user (by a
      // set-user-id copy of setpriv) and the program not as root, is named
      // by its pid and left behind.
      E2eCase("SmartctlHelperThatCannotBeEndedIsNamed")
          .hwinfo(kTwoDisks)
          .smartctl(sdaSmartctl(
              "setsid ./setpriv-as-root --reuid=1999999999 "
              "--regid=1999999999 --clear-groups sh -c 'echo $$ > "
              "helper.pid; exec sleep 5' </dev/null >/dev/null 2>&1 & i=0; "
              "until [ -s helper.pid ] || [ $i -ge 300 ]; do sleep 0.01; "
              "i=$((i + 1)); done"))
          .ignoreFile("")
          .prefix("cp /usr/bin/setpriv setpriv-as-root && chmod 4755 "
                  "setpriv-as-root && ")
          .asUnprivilegedUser()
          .timeLimit(15)
          .takesAtMost(kBothGraces + 1)
          .out(start + kBothEmpty)
          .calls(kBothSmartctlCalls)
          .stderrHas(" (sleep), which the tool started outside its process "
                     "group, did not end when killed and is left behind\n")
          .leavesFile("helper.pid")
          .leavesFile("setpriv-as-root")
          .noGroupLeft("group.log"),
  };
  std::vector<E2eCase> more = {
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
      // A reader of standard error that takes nothing while hwinfo runs:
      // what hwinfo says waits, and hwinfo still ends at the limit.
      E2eCase("StalledReaderOfStandardErrorDoesNotHoldHwinfo")
          .hwinfo("echo $$ > group.log\n" + kTwoDisks + bytes(300'000, 'e') +
                  " >&2\nsleep 300\n")
          .smartctl("")
          .arguments("--timeout=2")
          .wrapper(kStandardErrorStalledWhileTheGroupRuns)
          .timeLimit(30)
          .takesAtMost(kLimit + kGraceAndASecond)
          .out(start + "[ERROR] ./hwinfo ran past the time limit of 2 s\n")
          .status(1)
          .calls(kHwinfoCall)
          .stderrHas("\nkelvaro: error: ./hwinfo ran past the time limit of 2 "
                     "s\n")
          .noGroupLeft("group.log"),
      // With no limit, the wait for a tool that takes its time costs no CPU
      // time to speak of.
      E2eCase("NoTimeLimitWaitsWithoutSpinning")
          .hwinfo("sleep 3\n" + kTwoDisks)
          .smartctl("")
          .ignoreFile("")
          .arguments("--timeout=0")
          .timeLimit(15)
          .usesAtMostCpu(1)
          .out(start + kBothEmpty)
          .calls(kBothSmartctlCalls)
          .stderrIs(kNoEntryNote),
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
      // A process of the tool's group that does not go when killed is left
      // behind, and each tool's message says so.
      E2eCase("HwinfoLeftBehindIsNamed")
          .hwinfo(kTwoDisks + kGroupNoted + "sleep 300\n")
          .prefix(kEndedChildKeptInTheGroup)
          .leavesFile("group.log")
          .smartctl("")
          .arguments("--timeout=1")
          .timeLimit(15)
          .takesAtMost(1 + kBothGraces + 1)
          .out(start + "[ERROR] ./hwinfo ran past the time limit of 1 s\n")
          .status(1)
          .calls(kHwinfoCall)
          .stderrHas(
              "kelvaro: ./hwinfo did not end when killed and is left behind\n"),
      E2eCase("BlkidLeftBehindIsNamed")
          .hwinfo(kTwoDisks)
          .blkid(kSdaBlkid + kGroupNoted + "sleep 300\n")
          .prefix(kEndedChildKeptInTheGroup)
          .leavesFile("group.log")
          .smartctl("")
          .ignoreFile(kSdaEntry)
          .arguments("--timeout=1")
          .timeLimit(15)
          .takesAtMost(1 + kBothGraces + 1)
          .out(start +
               "[ERROR] ./blkid for /dev/sda ran past the time limit of 1 s\n")
          .status(1)
          .calls(kHwinfoCall + std::string("blkid [/dev/sda]\n"))
          .stderrHas("kelvaro: ./blkid for /dev/sda did not end when killed "
                     "and is left behind\n"),
      E2eCase("SmartctlLeftBehindIsNamed")
          .hwinfo(kTwoDisks)
          .smartctl(sdaSmartctl("sleep 300"))
          .prefix(kEndedChildKeptInTheGroup)
          .ignoreFile("")
          .arguments("--timeout=1")
          .timeLimit(15)
          .takesAtMost(1 + kBothGraces + 1)
          .out(start + kBothEmpty)
          .calls(kBothSmartctlCalls)
          .stderrIs(kNoEntryNote +
                    std::string("kelvaro: /dev/sda: smartctl ran past the time "
                                "limit of 1 s and did not end when killed: it "
                                "is left behind; the disk's values are left "
                                "out\n"))
          .leavesFile("group.log"),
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
      // The same with the report going to a file: the file made for it is
      // removed, and the path is left as it was.
      E2eCase("OutOfMemoryWithAnOutputFileLeavesNoFile")
          .hwinfo(kTwoDisks)
          .smartctl(sdaSmartctl("sleep 300 & printf '  \"serial_number\": "
                                "\"'; " +
                                bytes(40'000'000, 's') + "; echo '\",'; wait"))
          .ignoreFile("")
          .arguments("--output=report.txt")
          .memoryLimit(100'000)
          .timeLimit(15)
          .status(1)
          .calls(kHwinfoCall + smartctlCall("/dev/sda"))
          .stderrHas("out of memory\n")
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
  cases.insert(cases.end(), more.begin(), more.end());
  return cases;
}

class Wait : public E2eRun {};

TEST_P(Wait, HoldsTheLimitAndLeavesNoTool) { runCase(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Waits, Wait, testing::ValuesIn(waits()),
                         testing::PrintToStringParamName());

}  // namespace
