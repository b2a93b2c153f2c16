// The program against output it does not control: huge, broken or malicious
// text from the tools and the ignore file, tools that fail in every way, and
// a standard output that is closed or goes away. Whatever arrives, the
// program must print exactly what its rules give, start nothing but the
// tools, create no file, and leave no process behind.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "command.h"
#include "e2e_fixture.h"
#include "test_util.h"

namespace {

// Shell text printing `count` bytes of `fill`, fast at any size.
std::string bytes(std::size_t count, char fill) {
  return "head -c " + std::to_string(count) + " /dev/zero | tr '\\0' '" + fill +
         "'";
}

constexpr std::size_t kHugeLine = 100'000'000;
// Longer than the kernel lets one argument of a command line be (128 KiB).
constexpr std::size_t kTooLongForACommand = 200'000;

// Expected texts too large to build for every test process: a case names
// them by a mark, and only the test that needs one builds it.
constexpr const char* kHugeMark = "@HUGE@";
constexpr const char* kMillionHoursMark = "@MILLION_HOURS@";

std::string hugeText() { return std::string(kHugeLine, 'x'); }

std::string millionHours() {
  std::string text;
  for (int i = 1; i <= 1'000'000; ++i)
    text += "PowerOnHours |" + std::to_string(i) + "|\n";
  return text;
}

std::string expandMarks(std::string text) {
  const struct {
    std::string mark;
    std::string (*build)();
  } marks[] = {{kHugeMark, hugeText}, {kMillionHoursMark, millionHours}};
  for (const auto& m : marks) {
    std::size_t at = text.find(m.mark);
    if (at == std::string::npos) continue;
    const std::string value = m.build();
    for (; at != std::string::npos; at = text.find(m.mark, at + value.size()))
      text.replace(at, m.mark.size(), value);
  }
  return text;
}

// Every stand-in also notes its pid, so that the test can see it has ended,
// and which of its standard descriptors 0, 1 and 2 it was started with.
constexpr const char* kNoteProcess =
    "echo $$ >> pids.log\n"
    "for fd in 0 1 2; do [ -e /proc/$$/fd/$fd ] && printf ' %s' $fd; done "
    ">> fds.log; echo >> fds.log\n";

// Files a run may leave in the working directory: the tools, the ignore file
// and what the stand-ins and the test write.
const std::set<std::string> kExpectedFiles = {
    "hwinfo",   "blkid",   "smartctl",   "ignoreDrives.conf", "calls.log",
    "pids.log", "fds.log", "stderr.log", "status.log"};

struct Hostile {
  const char* name;
  std::string hwinfo;  // stand-in bodies; unset: the tool is not there
  std::optional<std::string> blkid;
  std::optional<std::string> smartctl;
  std::optional<std::string> ignoreFile;  // unset: no ignore file
  std::string prefix;  // shell text run in the directory before the program
  std::string out;     // as the power-cycle edition prints
  int status;
  std::string calls;
  const char* complaint;  // expected in standard error, or null
};

void PrintTo(const Hostile& c, std::ostream* os) { *os << c.name; }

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

std::vector<Hostile> hostileCases() {
  const std::string start = kStartLines;
  const std::string hwinfoCall = kHwinfoCall;
  const std::string sda = "/dev/sda";
  const std::string sdaEntry = "/dev/sda:" + std::string(kSdaUuid) + "\n";
  const std::string sdaBlkid =
      "[ \"$1\" = /dev/sda ] && printf '/dev/sda: PTUUID=\"%s\" "
      "PTTYPE=\"gpt\"\\n' " +
      std::string(kSdaUuid) + "\n";
  const std::string huge = kHugeMark;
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

  std::string longIgnoreFile;
  for (int i = 0; i < 100'000; ++i)
    longIgnoreFile += "/dev/sdz" + std::to_string(i) + ":x\n";
  longIgnoreFile += sdaEntry;

  // Bytes of every value in a fixed pseudo-random order, with disk names and
  // colons among them that name no disk whole.
  std::string binary;
  for (unsigned i = 0, x = 1; i < 65536; ++i) {
    x = x * 1103515245u + 12345u;
    binary += static_cast<char>(x >> 16);
    if (i % 4096 == 0) binary += std::string("\0/dev/sda:\xff", 11);
  }

  std::vector<std::string> tenThousand;
  std::string tenThousandBlocks;
  std::string tenThousandOut;
  for (int i = 0; i < 10'000; ++i) {
    tenThousand.push_back("/dev/sd" + std::to_string(i));
    tenThousandOut += "PowerOnHours |7|\n";
    tenThousandBlocks += block(tenThousand.back(), "", "", "", "7");
  }
  tenThousandOut += report(tenThousandBlocks);

  return {
      // Output of any length, in any number of lines.
      {"HugeHwinfoLine",
       "printf '  /dev/sdq '; " + bytes(kHugeLine, 'x') +
           "; printf '\\n  /dev/sda  disk\\n'\n",
       "", "", std::nullopt, "", start + report(blocks({"/dev/sdq", sda})), 0,
       hwinfoCall + smartctlCalls({"/dev/sdq", sda}), nullptr},
      {"HugeSmartctlValue", hwinfoLines({sda}), "",
       "printf '  \"serial_number\": \"'; " + bytes(kHugeLine, 'x') +
           "; printf '\",\\n  \"hours\": 5\\n'\n",
       std::nullopt, "",
       start + "Serial |" + huge + "|\nPowerOnHours |5|\n" +
           report(block(sda, "", "", huge, "5")),
       0, hwinfoCall + smartctlCall(sda), nullptr},
      {"HugeBlkidLine", hwinfoLines({sda, "/dev/sdb"}),
       bytes(kHugeLine, '"') + "; echo\n" + sdaBlkid, "", sdaEntry, "",
       start + report(emptyBlock("/dev/sdb")), 0,
       hwinfoCall + "blkid [/dev/sda]\n" + smartctlCall("/dev/sdb"), nullptr},
      {"HugeUuidDisagrees", hwinfoLines({sda}),
       "printf 'PTUUID=\"'; " + bytes(kHugeLine, '0') + "; echo '\"'\n", "",
       sdaEntry, "", uuidError(sda), 1, hwinfoCall + "blkid [/dev/sda]\n",
       nullptr},
      // The shell cannot be started with an argument that long, so the
      // command cannot start: the run stops silently.
      {"DiskNameTooLongToPassOn",
       "printf '  /dev/sd'; " + bytes(kTooLongForACommand, 'x') + "; echo\n",
       "", "", std::nullopt, "", start, 1, hwinfoCall, nullptr},
      {"MillionLineListing",
       "awk 'BEGIN { for (i = 1; i <= 1000000; i++)"
       " if (i == 500000) print \"  /dev/sda  disk\";"
       " else if (i == 1000000) print \"  /dev/sdb  disk\";"
       " else print \"  junk \" i }'\n",
       "", "", std::nullopt, "", start + report(blocks({sda, "/dev/sdb"})), 0,
       hwinfoCall + smartctlCalls({sda, "/dev/sdb"}), nullptr},
      {"MillionLineSmartctl", hwinfoLines({sda}), "",
       "awk 'BEGIN { for (i = 1; i <= 1000000; i++)"
       " print \"      \\\"hours\\\": \" i \",\" }'\n",
       std::nullopt, "",
       start + kMillionHoursMark + report(block(sda, "", "", "", "1")), 0,
       hwinfoCall + smartctlCall(sda), nullptr},
      {"TenThousandDisks",
       "awk 'BEGIN { for (i = 0; i < 10000; i++) print \"  /dev/sd\" i "
       "\"  disk\" }'\n",
       "", "printf '  \"hours\": 7\\n'\n", std::nullopt, "",
       start + tenThousandOut, 0, hwinfoCall + smartctlCalls(tenThousand),
       nullptr},

      // A NUL byte ends the line it is in, in every tool's output; in the
      // ignore file it is a byte like any other.
      {"NulInListing",
       "printf '  /dev/sda\\000 junk /dev/sdz\\n  /dev/s\\000d/dev/sdb\\n'\n",
       "", "", std::nullopt, "", start + report(emptyBlock(sda)), 0,
       hwinfoCall + smartctlCall(sda), nullptr},
      {"NulInSmartctl", hwinfoLines({sda}), "",
       "printf '  \"serial_number\": \"AB\\000CD\",\\n"
       "  \"model_name\": \"M\\\\u0000N\",\\n  \"hours\"\\000: 7\\n'\n",
       std::nullopt, "",
       start + "Serial |\"AB|\nModelName |M\\u0000N|\n" +
           report(block(sda, "", "M\\u0000N", "\"AB", "0")),
       0, hwinfoCall + smartctlCall(sda), nullptr},
      {"NulInBlkid", hwinfoLines({sda, "/dev/sdb"}),
       "printf 'PTUUID=\"1a2b\\0003c4d\" PTTYPE=\"dos\"\\n'\n", "",
       "/dev/sda:1a2b\n", "", start + report(emptyBlock("/dev/sdb")), 0,
       hwinfoCall + "blkid [/dev/sda]\n" + smartctlCall("/dev/sdb"), nullptr},
      {"NulInIgnoreFile", hwinfoLines({sda}), "printf 'PTUUID=\"1a2b\"\\n'\n",
       "", std::string("/dev/sda:1a2b\0\n", 15), "", uuidError(sda), 1,
       hwinfoCall + "blkid [/dev/sda]\n", nullptr},

      // Bytes pass through as they are: no character set is assumed, and no
      // escape is turned into a control character.
      {"InvalidUtf8AndControlCharacters",
       "printf '  /dev/sd\\377\\033[2J  x\\n'\n", "",
       "printf '  \"model_family\": \"\\377\\376\\303(\\a\\033[31m\",\\n"
       "  \"model_name\": \"\\\\u001b[31m\\\\t\",\\n'\n",
       std::nullopt, "",
       start + "ModelFamily |\xff\xfe\xc3(\a\x1b[31m|\n" +
           "ModelName |\\u001b[31m\\t|\n" +
           report(block("/dev/sd\xff\x1b[2J", "\xff\xfe\xc3(\a\x1b[31m",
                        "\\u001b[31m\\t", "", "0")),
       0, hwinfoCall + smartctlCall("/dev/sd\xff\x1b[2J"), nullptr},
      {"NoFinalNewlineAnywhere", "printf '  /dev/sda  x\\n  /dev/sdb'\n",
       "printf 'PTUUID=\"1a2b3c4d\"'\n",
       "printf '  \"serial_number\": \"S\",\\n  \"hours\": 9'\n",
       "/dev/sda:1a2b3c4d", "",
       start + "Serial |S|\nPowerOnHours |9|\n" +
           report(block("/dev/sdb", "", "", "S", "9")),
       0, hwinfoCall + "blkid [/dev/sda]\n" + smartctlCall("/dev/sdb"),
       nullptr},
      {"CrlfToolOutput",
       "printf 'disk:\\r\\n  /dev/sda\\r\\n  /dev/sdb  x\\r\\n'\n",
       "printf '/dev/sda: PTUUID=\"1a2b3c4d\" PTTYPE=\"dos\"\\r\\n'\n",
       "printf '{\\r\\n  \"model_name\": \"M\",\\r\\n  \"hours\": "
       "9,\\r\\n}\\r\\n'\n",
       "/dev/sda:1a2b3c4d\n", "",
       start + "ModelName |M|\nPowerOnHours |9|\n" +
           report(block("/dev/sdb", "", "M", "", "9")),
       0, hwinfoCall + "blkid [/dev/sda]\n" + smartctlCall("/dev/sdb"),
       nullptr},

      // Device names are data: the shell expands nothing in them, and every
      // tool gets each as one unchanged argument. The first five are left
      // out (blkid prints no id, so the empty ids match).
      {"ShellMetacharactersInDeviceNames", metaListing + "\n", "", "",
       [&] {
         std::string text;
         for (int i = 0; i < 5; ++i) text += names[i] + ":\n";
         return text;
       }(),
       "",
       start +
           report(blocks({names[5], names[6], names[7], names[8], names[9]})),
       0,
       hwinfoCall +
           [&] {
             std::string text;
             for (int i = 0; i < 5; ++i) text += "blkid [" + names[i] + "]\n";
             return text;
           }() +
           smartctlCalls({names[5], names[6], names[7], names[8], names[9]}),
       nullptr},

      // Ignore files of every odd kind.
      {"IgnoreFileIsADirectory", hwinfoLines({sda}), sdaBlkid, "", std::nullopt,
       "mkdir ignoreDrives.conf && ", start + report(emptyBlock(sda)), 0,
       hwinfoCall + smartctlCall(sda), nullptr},
      {"EmptyIgnoreFile", hwinfoLines({sda}), sdaBlkid, "", "", "",
       start + report(emptyBlock(sda)), 0, hwinfoCall + smartctlCall(sda),
       nullptr},
      {"BinaryIgnoreFile", hwinfoLines({sda}), sdaBlkid, "", binary, "",
       start + report(emptyBlock(sda)), 0, hwinfoCall + smartctlCall(sda),
       nullptr},
      {"HundredThousandLineIgnoreFile", hwinfoLines({sda, "/dev/sdb"}),
       sdaBlkid, "", longIgnoreFile, "", start + report(emptyBlock("/dev/sdb")),
       0, hwinfoCall + "blkid [/dev/sda]\n" + smartctlCall("/dev/sdb"),
       nullptr},
      {"ColonsInOddPlaces",
       hwinfoLines(
           {sda, "/dev/sdb", "/dev/sdc", "/dev/sdd", "/dev/sde", "/dev/sdf"}),
       sdaBlkid, "",
       "::/dev/sda:" + std::string(kSdaUuid) + "\n/dev/sdb:\n/dev/sdc:" +
           kSdaUuid + ":\n:/dev/sdd\n/dev/sde::\n/dev/sdf\n:\n",
       "",
       start + report(blocks({"/dev/sdc", "/dev/sdd", "/dev/sde", "/dev/sdf"})),
       0,
       hwinfoCall + "blkid [/dev/sda]\nblkid [/dev/sdb]\n" +
           smartctlCalls({"/dev/sdc", "/dev/sdd", "/dev/sde", "/dev/sdf"}),
       nullptr},

      // Tools that fail: each counts as one that printed what it printed.
      {"ToolsNotExecutable", hwinfoLines({sda, "/dev/sdb"}), "", "",
       "/dev/sda:\n", "chmod -x blkid smartctl && ",
       start + report(emptyBlock("/dev/sdb")), 0, hwinfoCall,
       "Permission denied"},
      {"HwinfoNotExecutable", hwinfoLines({sda}), "", "", std::nullopt,
       "chmod -x hwinfo && ", start + report(""), 0, "", "Permission denied"},
      {"ToolsExitNonZero", hwinfoLines({sda, "/dev/sdb"}) + "exit 1\n",
       sdaBlkid + "exit 2\n", "printf '  \"hours\": 3\\n'; exit 255\n",
       sdaEntry, "",
       start + "PowerOnHours |3|\n" +
           report(block("/dev/sdb", "", "", "", "3")),
       0, hwinfoCall + "blkid [/dev/sda]\n" + smartctlCall("/dev/sdb"),
       nullptr},
      {"HwinfoPrintsOnlyToStandardError", "echo '  /dev/sda  on stderr' >&2\n",
       "", "", std::nullopt, "", start + report(""), 0, hwinfoCall,
       "on stderr"},
      {"BlkidAndSmartctlPrintOnlyToStandardError",
       hwinfoLines({sda, "/dev/sdb"}), "echo 'PTUUID=\"x\"' >&2\n",
       "echo '  \"hours\": 3' >&2\n", "/dev/sda:\n", "",
       start + report(emptyBlock("/dev/sdb")), 0,
       hwinfoCall + "blkid [/dev/sda]\n" + smartctlCall("/dev/sdb"),
       "\"hours\": 3"},
      {"ToolsKilledHalfway",
       "printf '  /dev/sda  d\\n  /dev/sdb'; kill -KILL $$; echo never\n",
       "printf 'PTUUID=\"1a2b'; kill -KILL $$\n",
       "printf '  \"model_name\": \"M\",\\n  \"serial_num'; kill -KILL $$\n",
       "/dev/sda:1a2b\n", "",
       start + "ModelName |M|\n" + report(block("/dev/sdb", "", "M", "", "0")),
       0, hwinfoCall + "blkid [/dev/sda]\n" + smartctlCall("/dev/sdb"),
       nullptr},

      // Started without standard output (or without any standard
      // descriptor), the program still makes its whole run, and every tool
      // still starts with descriptors 0, 1 and 2 open.
      {"StandardOutputClosed", hwinfoLines({sda}), "", "", std::nullopt,
       "exec >&- && ", "", 0, hwinfoCall + smartctlCall(sda), nullptr},
      {"AllStandardDescriptorsClosed", hwinfoLines({sda}), sdaBlkid, "",
       "/dev/sda:x\n", "exec <&- >&- 2>&- && ", "", 1,
       hwinfoCall + "blkid [/dev/sda]\n", nullptr},
  };
}

// Compares texts of any size without printing megabytes when they differ.
void expectSameText(const std::string& expected, const std::string& actual,
                    const char* what) {
  if (expected == actual) return;
  std::size_t at = 0;
  while (at < expected.size() && at < actual.size() &&
         expected[at] == actual[at])
    ++at;
  const std::size_t from = at < 40 ? 0 : at - 40;
  ADD_FAILURE() << what << " differs at byte " << at << " of "
                << expected.size() << " expected, " << actual.size()
                << " got\n  expected: "
                << testing::PrintToString(expected.substr(from, 120))
                << "\n  got:      "
                << testing::PrintToString(actual.substr(from, 120));
}

class HostileRun : public E2e, public testing::WithParamInterface<Hostile> {
 protected:
  void writeNotedTool(const std::string& name, const std::string& body) {
    writeTool(name, kNoteProcess + body);
  }

  // True while the process `pid` still runs in the working directory; a pid
  // taken over since by another process does not count.
  bool running(int pid) const {
    std::error_code error;
    const auto cwd = std::filesystem::read_symlink(
        "/proc/" + std::to_string(pid) + "/cwd", error);
    return !error && cwd == std::filesystem::canonical(dir);
  }

  // Every process a stand-in ran in has ended. A process killed with the
  // program may take a moment to go, so this waits a while for it.
  void expectNoProcessLeft() {
    std::istringstream pids(readFile(dir + "/pids.log"));
    int pid;
    while (pids >> pid) {
      for (int tries = 0; running(pid) && tries < 1000; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_FALSE(running(pid)) << "tool process " << pid << " left";
    }
  }

  void expectNoOtherFile() {
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      EXPECT_EQ(1u, kExpectedFiles.count(name)) << "file made: " << name;
    }
  }
};

TEST_P(HostileRun, PrintsWhatTheRulesGive) {
  const Hostile& c = GetParam();
  writeNotedTool("hwinfo", c.hwinfo);
  if (c.blkid) writeNotedTool("blkid", *c.blkid);
  if (c.smartctl) writeNotedTool("smartctl", *c.smartctl);
  if (c.ignoreFile) writeFile("ignoreDrives.conf", *c.ignoreFile);
  const Result result = runKelvaro(c.prefix);
  expectSameText(expandMarks(forEdition(c.out)), result.out, "standard output");
  EXPECT_EQ(c.status, result.status);
  expectSameText(c.calls, calls(), "calls.log");
  std::istringstream fds(readFile(dir + "/fds.log"));
  for (std::string seen; std::getline(fds, seen);)
    EXPECT_EQ(" 0 1 2", seen) << "standard descriptors of a tool";
  if (c.complaint) {
    EXPECT_NE(std::string::npos, errors().find(c.complaint)) << errors();
  }
  expectNoOtherFile();
  expectNoProcessLeft();
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileRun, testing::ValuesIn(hostileCases()),
                         [](const testing::TestParamInfo<Hostile>& param) {
                           return param.param.name;
                         });

// A reader that stops after the first line: the program ends, by SIGPIPE or
// normally if it had written everything before the reader left, and no tool
// is left running.
TEST_F(HostileRun, ReaderThatLeavesEarly) {
  std::vector<std::string> disks;
  for (int i = 0; i < 20; ++i) disks.push_back("/dev/sd" + std::to_string(i));
  writeNotedTool("hwinfo", hwinfoLines(disks));
  writeNotedTool("smartctl", catFixture("smartctl-sde.json"));
  const Result result =
      runShell("{ " + program() + "; echo $? > status.log; } | head -1");
  EXPECT_EQ("kelvaro\n", result.out);
  EXPECT_EQ(0, result.status);
  const std::string status = readFile(dir + "/status.log");
  EXPECT_TRUE(status == "141\n" || status == "0\n") << status;
  expectNoOtherFile();
  expectNoProcessLeft();
}

}  // namespace
