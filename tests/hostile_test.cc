// SPDX-License-Identifier: GPL-2.0-or-later
// The program against output it does not control: huge, broken or malicious
// text from the tools and the ignore file, tools that fail in every way, and
// a standard output that is closed or goes away. Whatever arrives, the
// program must print exactly what its rules give, start nothing but the
// tools, create no file, and leave no process behind.

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "test_util.h"

namespace {

constexpr std::size_t kHugeLine = 100'000'000;
// Longer than the kernel lets one argument of a command line be (128 KiB).
constexpr std::size_t kTooLongForACommand = 200'000;

// Expected texts too large to build in every test process: the cases that
// need them build them only when they run.
std::string hugeText() { return std::string(kHugeLine, 'x'); }

std::string millionHours() {
  std::string text;
  for (int i = 1; i <= 1'000'000; ++i)
    text += "PowerOnHours |" + std::to_string(i) + "|\n";
  return text;
}

// "/dev/sd0" to "/dev/sd<count - 1>", as numberedListing lists them.
std::vector<std::string> numberedDisks(int count) {
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i)
    paths.push_back("/dev/sd" + std::to_string(i));
  return paths;
}

std::vector<std::string> tenThousandDisks() { return numberedDisks(10'000); }

// Shell text that lists numberedDisks(count).
std::string numberedListing(int count) {
  return "awk 'BEGIN { for (i = 0; i < " + std::to_string(count) +
         "; i++) print \"  /dev/sd\" i \"  disk\" }'\n";
}

std::string blocks(const std::vector<std::string>& paths) {
  std::string text;
  for (const std::string& path : paths) text += emptyBlock(path);
  return text;
}

std::string smartctlCalls(const std::vector<std::string>& paths) {
  std::string text;
  for (const std::string& path : paths) text += smartctlCall(path);
  return text;
}

std::string block(const std::string& path, const std::string& family,
                  const std::string& name, const std::string& serial,
                  const std::string& hours) {
  return "Path:          " + path + "\nModelFamily:   " + family +
         "\nModelName:     " + name +
         "\nCapacity:      0\nSerial:        " + serial +
         "\nPowerOnHours:  " + hours +
         "\nPowerCycle:   0\nErrorCount:    0\n\n";
}

// The output of a run over numberedDisks(count), each disk read with 7
// power-on hours.
std::string sevenHoursEach(int count) {
  std::string hours;
  std::string all;
  for (const std::string& path : numberedDisks(count)) {
    hours += "PowerOnHours |7|\n";
    all += block(path, "", "", "", "7");
  }
  return kStartLines + hours + report(all);
}

std::vector<E2eCase> hostileCases() {
  const std::string start = kStartLines;
  const std::string hwinfoCall = kHwinfoCall;
  const std::string sda = "/dev/sda";
  const std::string sdaEntry = "/dev/sda:" + std::string(kSdaUuid) + "\n";
  // As the real blkid does, it finds nothing on any other disk (status 2).
  const std::string sdaBlkid =
      "[ \"$1\" = /dev/sda ] || exit 2\nprintf '/dev/sda: PTUUID=\"%s\" "
      "PTTYPE=\"gpt\"\\n' " +
      std::string(kSdaUuid) + "\n";
  const std::string names[] = {"/dev/sd$(touch${IFS}made1)",
                               "/dev/sd`touch${IFS}made2`",
                               "/dev/sd;touch${IFS}made3;",
                               "/dev/sd'q'",
                               "/dev/sd\"q\"",
                               "/dev/sd|touch${IFS}made4",
                               "/dev/sd&touch${IFS}made5&",
                               "/dev/sd>made6",
                               "/dev/sd*",
                               "/dev/sd\\$HOME"};
  std::string metaListing = "printf '  %s  x\\n'";
  for (const std::string& name : names) metaListing += " " + shellQuote(name);
  // The first five names are left out, the last five reported.
  std::string metaIgnoreFile;
  std::string metaBlkidCalls;
  for (int i = 0; i < 5; ++i) {
    metaIgnoreFile += names[i] + ":\n";
    metaBlkidCalls += "blkid [" + names[i] + "]\n";
  }
  const std::vector<std::string> metaReported(std::begin(names) + 5,
                                              std::end(names));

  // The large texts are built only by the case that runs with them.
  const auto longIgnoreFile = [sdaEntry] {
    std::string text;
    for (int i = 0; i < 100'000; ++i)
      text += "/dev/sdz" + std::to_string(i) + ":x\n";
    return text + sdaEntry;
  };

  // Bytes of every value in a fixed pseudo-random order, with disk names and
  // colons among them that name no disk whole.
  const auto binary = [] {
    std::string text;
    for (unsigned i = 0, x = 1; i < 65536; ++i) {
      x = x * 1103515245u + 12345u;
      text += static_cast<char>(x >> 16);
      if (i % 4096 == 0) text += std::string("\0/dev/sda:\xff", 11);
    }
    return text;
  };

  return {
      // Output of any length, in any number of lines.
      E2eCase("HugeHwinfoLine")
          .hwinfo("printf '  /dev/sdq '; " + bytes(kHugeLine, 'x') +
                  "; printf '\\n  /dev/sda  disk\\n'\n")
          .blkid("")
          .smartctl("")
          .out(start + report(blocks({"/dev/sdq", sda})))
          .calls(hwinfoCall + smartctlCalls({"/dev/sdq", sda})),
      E2eCase("HugeSmartctlValue")
          .hwinfo(hwinfoLines({sda}))
          .blkid("")
          .smartctl("printf '  \"serial_number\": \"'; " +
                    bytes(kHugeLine, 'x') +
                    "; printf '\",\\n  \"hours\": 5\\n'\n")
          .outFrom([=] {
            const std::string huge = hugeText();
            return start + "Serial |" + huge + "|\nPowerOnHours |5|\n" +
                   report(block(sda, "", "", huge, "5"));
          })
          .calls(hwinfoCall + smartctlCall(sda)),
      E2eCase("HugeBlkidLine")
          .hwinfo(hwinfoLines({sda, "/dev/sdb"}))
          .blkid(bytes(kHugeLine, '"') + "; echo\n" + sdaBlkid)
          .smartctl("")
          .ignoreFile(sdaEntry)
          .out(start + report(emptyBlock("/dev/sdb")))
          .calls(hwinfoCall + "blkid [/dev/sda]\n" + smartctlCall("/dev/sdb")),
      E2eCase("HugeUuidDisagrees")
          .hwinfo(hwinfoLines({sda}))
          .blkid("printf 'PTUUID=\"'; " + bytes(kHugeLine, '0') +
                 "; echo '\"'\n")
          .smartctl("")
          .ignoreFile(sdaEntry)
          .out(uuidError(sda))
          .status(1)
          .calls(hwinfoCall + "blkid [/dev/sda]\n"),
      // No program can be started with an argument that long: the run
      // stops with the reason the system gives.
      E2eCase("DiskNameTooLongToPassOn")
          .hwinfo("printf '  /dev/sd'; " + bytes(kTooLongForACommand, 'x') +
                  "; echo\n")
          .blkid("")
          .smartctl("")
          .out(start +
               "[ERROR] cannot run ./smartctl: Argument list too long\n")
          .status(1)
          .calls(hwinfoCall),
      E2eCase("MillionLineListing")
          .hwinfo("awk 'BEGIN { for (i = 1; i <= 1000000; i++)"
                  " if (i == 500000) print \"  /dev/sda  disk\";"
                  " else if (i == 1000000) print \"  /dev/sdb  disk\";"
                  " else print \"  junk \" i }'\n")
          .blkid("")
          .smartctl("")
          .out(start + report(blocks({sda, "/dev/sdb"})))
          .calls(hwinfoCall + smartctlCalls({sda, "/dev/sdb"})),
      E2eCase("MillionLineSmartctl")
          .hwinfo(hwinfoLines({sda}))
          .blkid("")
          .smartctl("awk 'BEGIN { for (i = 1; i <= 1000000; i++)"
                    " print \"      \\\"hours\\\": \" i \",\" }'\n")
          .outFrom([=] {
            return start + millionHours() + report(block(sda, "", "", "", "1"));
          })
          .calls(hwinfoCall + smartctlCall(sda)),
      E2eCase("TenThousandDisks")
          .hwinfo(numberedListing(10'000))
          .blkid("")
          .smartctl("printf '  \"hours\": 7\\n'\n")
          .outFrom([] { return sevenHoursEach(10'000); })
          .callsFrom(
              [=] { return hwinfoCall + smartctlCalls(tenThousandDisks()); }),
      // Each tool run gives back every descriptor it took: more runs than
      // the program may have descriptors open leave it as many as before.
      E2eCase("ThreeHundredDisksUnderALimitOf256Descriptors")
          .hwinfo(numberedListing(300))
          .blkid("")
          .smartctl("printf '  \"hours\": 7\\n'\n")
          .wrapper("prlimit --nofile=256")
          .outFrom([] { return sevenHoursEach(300); })
          .callsFrom(
              [=] { return hwinfoCall + smartctlCalls(numberedDisks(300)); }),

      // A NUL byte ends the line it is in, in every tool's output; in the
      // ignore file it is a byte like any other.
      E2eCase("NulInListing")
          .hwinfo("printf '  /dev/sda\\000 junk /dev/sdz\\n  "
                  "/dev/s\\000d/dev/sdb\\n'\n")
          .blkid("")
          .smartctl("")
          .out(start + report(emptyBlock(sda)))
          .calls(hwinfoCall + smartctlCall(sda)),
      E2eCase("NulInSmartctl")
          .hwinfo(hwinfoLines({sda}))
          .blkid("")
          .smartctl("printf '  \"serial_number\": \"AB\\000CD\",\\n"
                    "  \"model_name\": \"M\\\\u0000N\",\\n  \"hours\"\\000: "
                    "7\\n'\n")
          .out(start + "Serial |\"AB|\nModelName |M\\u0000N|\n" +
               report(block(sda, "", "M\\u0000N", "\"AB", "0")))
          .calls(hwinfoCall + smartctlCall(sda)),
      E2eCase("NulInBlkid")
          .hwinfo(hwinfoLines({sda, "/dev/sdb"}))
          .blkid("printf 'PTUUID=\"1a2b\\0003c4d\" PTTYPE=\"dos\"\\n'\n")
          .smartctl("")
          .ignoreFile("/dev/sda:1a2b\n")
          .out(start + report(emptyBlock("/dev/sdb")))
          .calls(hwinfoCall + "blkid [/dev/sda]\n" + smartctlCall("/dev/sdb")),
      E2eCase("NulInIgnoreFile")
          .hwinfo(hwinfoLines({sda}))
          .blkid("printf 'PTUUID=\"1a2b\"\\n'\n")
          .smartctl("")
          .ignoreFile(std::string("/dev/sda:1a2b\0\n", 15))
          .out(start + ignoreError(kNulReason))
          .status(1)
          .calls(hwinfoCall),

      // Bytes pass through as they are: no character set is assumed, and no
      // escape is turned into a control character.
      E2eCase("InvalidUtf8AndControlCharacters")
          .hwinfo("printf '  /dev/sd\\377\\033[2J  x\\n'\n")
          .blkid("")
          .smartctl("printf '  \"model_family\": "
                    "\"\\377\\376\\303(\\a\\033[31m\",\\n"
                    "  \"model_name\": \"\\\\u001b[31m\\\\t\",\\n'\n")
          .out(start + "ModelFamily |\xff\xfe\xc3(\a\x1b[31m|\n" +
               "ModelName |\\u001b[31m\\t|\n" +
               report(block("/dev/sd\xff\x1b[2J", "\xff\xfe\xc3(\a\x1b[31m",
                            "\\u001b[31m\\t", "", "0")))
          .calls(hwinfoCall + smartctlCall("/dev/sd\xff\x1b[2J")),
      E2eCase("NoFinalNewlineAnywhere")
          .hwinfo("printf '  /dev/sda  x\\n  /dev/sdb'\n")
          .blkid("printf 'PTUUID=\"1a2b3c4d\"'\n")
          .smartctl("printf '  \"serial_number\": \"S\",\\n  \"hours\": 9'\n")
          .ignoreFile("/dev/sda:1a2b3c4d")
          .out(start + "Serial |S|\nPowerOnHours |9|\n" +
               report(block("/dev/sdb", "", "", "S", "9")))
          .calls(hwinfoCall + "blkid [/dev/sda]\n" + smartctlCall("/dev/sdb")),
      E2eCase("CrlfToolOutput")
          .hwinfo("printf 'disk:\\r\\n  /dev/sda\\r\\n  /dev/sdb  x\\r\\n'\n")
          .blkid(
              "printf '/dev/sda: PTUUID=\"1a2b3c4d\" PTTYPE=\"dos\"\\r\\n'\n")
          .smartctl("printf '{\\r\\n  \"model_name\": \"M\",\\r\\n  \"hours\": "
                    "9,\\r\\n}\\r\\n'\n")
          .ignoreFile("/dev/sda:1a2b3c4d\n")
          .out(start + "ModelName |M|\nPowerOnHours |9|\n" +
               report(block("/dev/sdb", "", "M", "", "9")))
          .calls(hwinfoCall + "blkid [/dev/sda]\n" + smartctlCall("/dev/sdb")),

      // Device names are data: the shell expands nothing in them, and every
      // tool gets each as one unchanged argument. The first five are left
      // out (blkid prints no id, so the empty ids match).
      E2eCase("ShellMetacharactersInDeviceNames")
          .hwinfo(metaListing + "\n")
          .blkid("")
          .smartctl("")
          .ignoreFile(metaIgnoreFile)
          .out(start + report(blocks(metaReported)))
          .calls(hwinfoCall + metaBlkidCalls + smartctlCalls(metaReported)),

      // Ignore files of every odd kind.
      E2eCase("EmptyIgnoreFile")
          .hwinfo(hwinfoLines({sda}))
          .blkid(sdaBlkid)
          .smartctl("")
          .ignoreFile("")
          .out(start + report(emptyBlock(sda)))
          .calls(hwinfoCall + smartctlCall(sda)),
      E2eCase("BinaryIgnoreFile")
          .hwinfo(hwinfoLines({sda}))
          .blkid(sdaBlkid)
          .smartctl("")
          .ignoreFileFrom(binary)
          .out(start + ignoreError(kNulReason))
          .status(1)
          .calls(hwinfoCall),
      E2eCase("HundredThousandLineIgnoreFile")
          .hwinfo(hwinfoLines({sda, "/dev/sdb"}))
          .blkid(sdaBlkid)
          .smartctl("")
          .ignoreFileFrom(longIgnoreFile)
          .out(start + report(emptyBlock("/dev/sdb")))
          .calls(hwinfoCall + "blkid [/dev/sda]\nblkid [/dev/sdb]\n" +
                 smartctlCall("/dev/sdb")),
      E2eCase("ColonsInOddPlaces")
          .hwinfo(hwinfoLines({sda, "/dev/sdb", "/dev/sdc", "/dev/sdd",
                               "/dev/sde", "/dev/sdf"}))
          .blkid(sdaBlkid)
          .smartctl("")
          .ignoreFile("::/dev/sda:" + std::string(kSdaUuid) +
                      "\n/dev/sdb:\n/dev/sdc:" + kSdaUuid +
                      ":\n:/dev/sdd\n/dev/sde::\n:\n")
          .out(start +
               report(blocks({"/dev/sdc", "/dev/sdd", "/dev/sde", "/dev/sdf"})))
          .calls(
              hwinfoCall + "blkid [/dev/sda]\nblkid [/dev/sdb]\n" +
              "blkid [/dev/sdc]\nblkid [/dev/sdd]\nblkid [/dev/sde]\n" +
              "blkid [/dev/sdf]\n" +
              smartctlCalls({"/dev/sdc", "/dev/sdd", "/dev/sde", "/dev/sdf"})),

      // Tools that fail: each counts as one that printed what it printed,
      // but for blkid, whose status 2 says it found nothing, whatever it
      // printed. A tool the run needs but cannot run stops it, with a line
      // that says so; one it does not need yet decides nothing.
      E2eCase("ToolsExitNonZero")
          .hwinfo(hwinfoLines({sda, "/dev/sdb"}))
          .blkid(sdaBlkid + "exit 2\n")
          .smartctl("printf '  \"hours\": 3\\n'; exit 255\n")
          .ignoreFile("/dev/sda:\n")
          .out(start + "PowerOnHours |3|\n" +
               report(block("/dev/sdb", "", "", "", "3")))
          .calls(hwinfoCall + "blkid [/dev/sda]\n" + smartctlCall("/dev/sdb")),
      E2eCase("HwinfoPrintsOnlyToStandardError")
          .hwinfo("echo '  /dev/sda  on stderr' >&2\n")
          .blkid("")
          .smartctl("")
          .out(start + report(""))
          .calls(hwinfoCall)
          .stderrHas("on stderr"),
      E2eCase("BlkidAndSmartctlPrintOnlyToStandardError")
          .hwinfo(hwinfoLines({sda, "/dev/sdb"}))
          .blkid("echo 'PTUUID=\"x\"' >&2\n")
          .smartctl("echo '  \"hours\": 3' >&2\n")
          .ignoreFile("/dev/sda:\n")
          .out(start + report(emptyBlock("/dev/sdb")))
          .calls(hwinfoCall + "blkid [/dev/sda]\n" + smartctlCall("/dev/sdb"))
          .stderrHas("\"hours\": 3"),
      E2eCase("SmartctlKilledHalfway")
          .hwinfo(hwinfoLines({sda, "/dev/sdb"}))
          .blkid(sdaBlkid)
          .smartctl("printf '  \"model_name\": \"M\",\\n  \"serial_num'; "
                    "kill -KILL $$\n")
          .ignoreFile(sdaEntry)
          .out(start + report(emptyBlock("/dev/sdb")))
          .calls(hwinfoCall + "blkid [/dev/sda]\n" + smartctlCall("/dev/sdb"))
          .stderrHas("kelvaro: /dev/sdb: smartctl was ended by signal 9; the "
                     "disk's values are left out\n"),

      // Started without standard output, the program has nowhere to put
      // the report or the document: a write error before any tool starts.
      // Closed standard input and error get /dev/null, so the message is
      // lost there.
      E2eCase("StandardOutputClosed")
          .hwinfo(hwinfoLines({sda}))
          .blkid("")
          .smartctl("")
          .prefix("exec >&- && ")
          .status(1)
          .stderrHas("kelvaro: write error: Bad file descriptor\n"),
      E2eCase("StandardOutputClosedWithJson")
          .hwinfo(hwinfoLines({sda}))
          .blkid(sdaBlkid)
          .smartctl("")
          .ignoreFile(sdaEntry)
          .arguments("--json")
          .prefix("exec >&- && ")
          .status(1)
          .stderrIs("kelvaro: write error: Bad file descriptor\n"),
      E2eCase("AllStandardDescriptorsClosed")
          .hwinfo(hwinfoLines({sda}))
          .blkid(sdaBlkid)
          .smartctl("")
          .ignoreFile("/dev/sda:x\n")
          .prefix("exec <&- >&- 2>&- && ")
          .status(1),

      // A disk name holds bytes that a terminal acts on (escapes that move
      // up a line and clear it, for a false line in its place): every
      // message names it quoted and escaped, on its line, the error line
      // that stops the run too.
      E2eCase("DiskNameOfControlBytesInTheStopLine")
          .hwinfo("printf '  /dev/sd\\033[1A\\033[2K[ERROR]x  disk\\n'\n")
          .blkid("printf '%s: PTUUID=\"abc\"\\n' \"$1\"\n")
          .ignoreFile("/dev/sd\033[1A\033[2K[ERROR]x:xyz\n")
          .out(start + "[ERROR] different uuid found than in ignore "
                       "file:\"/dev/sd\\x1b[1A\\x1b[2K[ERROR]x\"\n")
          .status(1)
          .calls(hwinfoCall + "blkid [/dev/sd\033[1A\033[2K[ERROR]x]\n")
          .stderrIs("kelvaro: ignoreDrives.conf expects \"xyz\" for "
                    "\"/dev/sd\\x1b[1A\\x1b[2K[ERROR]x\", but blkid reported "
                    "\"abc\"\n"
                    "kelvaro: error: different uuid found than in ignore "
                    "file:\"/dev/sd\\x1b[1A\\x1b[2K[ERROR]x\"\n"),
      E2eCase("DiskNameOfControlBytesInANote")
          .hwinfo("printf '  /dev/sd\\033]0;x\\007  disk\\n'\n")
          .smartctl("exit 2\n")
          .out(start + report(emptyBlock("/dev/sd\033]0;x\007")))
          .calls(hwinfoCall + smartctlCall("/dev/sd\033]0;x\007"))
          .stderrIs(
              "kelvaro: no ignoreDrives.conf was found in the working "
              "directory, so no disk is left out\n"
              "kelvaro: \"/dev/sd\\x1b]0;x\\x07\": smartctl exit status 2 "
              "(device open failed, device did not return an IDENTIFY DEVICE "
              "structure, or device is in a low-power mode)\n"),
  };
}

class HostileRun : public E2eRun {};

TEST_P(HostileRun, PrintsWhatTheRulesGive) { runCase(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, HostileRun, testing::ValuesIn(hostileCases()),
                         testing::PrintToStringParamName());

// A reader that leaves after the first line: the program ends by SIGPIPE at
// its first write after that, and starts no tool after it. The reader stays
// until hwinfo has started, so that every start line went to it, and hwinfo
// lists the disks only once the reader is gone: the first disk's smartctl
// runs, its tagged lines meet the closed pipe, and no other disk is read.
TEST_F(HostileRun, ReaderThatLeavesEarly) {
  std::vector<std::string> disks;
  for (int i = 0; i < 20; ++i) disks.push_back("/dev/sd" + std::to_string(i));
  const std::string waitFor =
      "n=0; while [ ! -e %s ] && [ $n -lt 600 ]; do sleep 0.05; "
      "n=$((n + 1)); done\n";
  const auto waitForFile = [&waitFor](const std::string& name) {
    std::string text = waitFor;
    text.replace(text.find("%s"), 2, name);
    return text;
  };
  writeNotedTool("hwinfo",
                 "touch listed\n" + waitForFile("gone") + hwinfoLines(disks));
  writeNotedTool("smartctl", catFixture("smartctl-sde.json"));
  const Result result =
      runShell("{ " + program() +
               "; echo $? > status.log; } | "
               "{ IFS= read -r line; printf '%s\\n' \"$line\"; " +
               waitForFile("listed") + "exec <&-; touch gone; }");
  EXPECT_EQ("kelvaro\n", result.out);
  EXPECT_EQ(0, result.status);
  EXPECT_EQ("141\n", readFile(dir + "/status.log"));
  EXPECT_EQ(kHwinfoCall + smartctlCall("/dev/sd0"), calls());
  expectNoOtherFile({"listed", "gone"});
  expectNoProcessLeft();
}

// Memory may run out anywhere: in getline, in a copy of a long line, in a
// text kept for the report. Under every limit the run either completes or
// stops with one "[ERROR] " line and status 1; it never aborts.
TEST_F(HostileRun, RunningOutOfMemoryNeverAborts) {
  if (!memoryLimitsApply())
    GTEST_SKIP() << "a memory checker needs more address space than the limit";
  writeNotedTool("hwinfo", hwinfoLines({"/dev/sda"}));
  writeNotedTool("smartctl", "printf '  \"serial_number\": \"'; " +
                                 bytes(30'000'000, 'x') + "; echo '\",'\n");
  const std::set<std::string> stops = {
      readError("smartctl", "Cannot allocate memory"),
      "[ERROR] out of memory\n"};
  const std::string serial(30'000'000, 'x');
  const std::string whole =
      forEdition(kStartLines + ("Serial |" + serial + "|\n") +
                 report(block("/dev/sda", "", "", serial, "0")));
  std::set<std::string> seen;
  for (long limit = 20'000; limit <= 300'000; limit += 20'000) {
    const Result result =
        runKelvaro("ulimit -v " + std::to_string(limit) + " && ");
    const std::size_t lastLine = result.out.rfind(
        '\n', result.out.size() < 2 ? 0 : result.out.size() - 2);
    const std::string last =
        result.out.substr(lastLine == std::string::npos ? 0 : lastLine + 1);
    if (result.status == 0) {
      // Every byte of the serial, in the tagged line and the block.
      EXPECT_TRUE(whole == result.out)
          << "limit " << limit << ": a complete run of " << result.out.size()
          << " bytes, not the whole report";
      seen.insert("complete");
      continue;
    }
    EXPECT_EQ(1, result.status) << "limit " << limit;
    EXPECT_EQ(1u, stops.count(last)) << "limit " << limit << ": " << last;
    EXPECT_EQ(result.out.find("[ERROR] "), result.out.size() - last.size())
        << "limit " << limit << ": one error line, the last";
    seen.insert(last);
  }
  // The limits cover each way the run can end.
  std::set<std::string> everyEnd = stops;
  everyEnd.insert("complete");
  EXPECT_EQ(everyEnd, seen);
  expectNoProcessLeft();
}

}  // namespace
