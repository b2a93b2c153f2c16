// SPDX-License-Identifier: GPL-2.0-or-later
// --output=FILE replaces a regular file whole, or makes one, and nothing
// else: a device, a FIFO, a directory, a socket or a link in FILE's place
// stops the run before any tool and is left as it is. And a run that stops
// says why on standard error, whatever becomes of the document it writes.

#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace {

// Shell words that run the program, then add `said` to calls.log when the
// test(1) expression `test` holds, and end with the program's status: what
// the run left in FILE's place, seen after it.
std::string thenLogIf(const std::string& test, const std::string& said) {
  return "sh -c '\"$@\"; s=$?; [ " + test + " ] && echo \"" + said +
         "\" >> calls.log; exit $s' sh";
}

// The formats a run may write, each with its options.
const struct {
  const char* name;
  const char* options;
  bool document;  // the stop's line goes to standard error only
} kFormats[] = {
    {"Report", "", false},
    {"Json", " --json", true},
    {"Metrics", " --prometheus", true},
};

// The stop's line, `message`, as a run in `format` prints it: on standard
// output and after "kelvaro: error: " on standard error, or, with a
// document, on standard error alone.
E2eCase& stopsWith(E2eCase& c, bool document, const std::string& message) {
  const std::string line = "[ERROR] " + message + "\n";
  if (document) return c.out("").stderrIs(line);
  return c.out(line).stderrIs("kelvaro: error: " + message + "\n");
}

std::vector<E2eCase> outputFileCases() {
  // A whole run of one disk, read by smartctl.
  const auto oneDisk = [](const std::string& name) {
    return E2eCase(name).hwinfo(hwinfoLines({"/dev/sda"})).smartctl("");
  };
  // What FILE may be that is not a regular file: how it is made, its name,
  // how test(1) tells that it is still so, and its kind.
  const struct {
    const char* name;
    const char* make;
    const char* file;
    const char* still;
    const char* kind;
    const char* needsRoot;  // why root is needed, or null
  } kinds[] = {
      {"CharacterDevice", "mknod null c 1 3 && ", "null", "-c null",
       "a character device", "only root may make a device node"},
      {"Fifo", "mkfifo fifo && ", "fifo", "-p fifo", "a FIFO", nullptr},
      {"Directory", "mkdir folder && ", "folder", "-d folder", "a directory",
       nullptr},
      {"Socket",
       "python3 -c 'import socket; "
       "socket.socket(socket.AF_UNIX).bind(\"sock\")'"
       " && ",
       "sock", "-S sock", "a socket", nullptr},
      {"SymbolicLink", "echo old > kept && ln -s kept link && ", "link",
       "-L link -a \"$(cat kept)\" = old", "a symbolic link", nullptr},
  };
  std::vector<E2eCase> cases;
  for (const auto& kind : kinds) {
    for (const auto& format : kFormats) {
      E2eCase c = oneDisk(std::string("OutputOn") + kind.name + "In" +
                          format.name + "Stops");
      c.prefix(kind.make)
          .wrapper(
              thenLogIf(kind.still, std::string(kind.file) + " left as it was"))
          .arguments(std::string("--output=") + kind.file + format.options)
          .status(1)
          .calls(std::string(kind.file) + " left as it was\n")
          .leavesFile(kind.file)
          .leavesFile("kept");
      if (kind.needsRoot) c.asRoot(kind.needsRoot);
      cases.push_back(stopsWith(
          c, format.document,
          std::string(kind.file) + " is " + kind.kind +
              ": --output replaces a regular file only, or makes one"));
    }
  }
  // What takes FILE's place while the run reads the disks is not replaced
  // either: the file made for the run is removed instead.
  for (const auto& format : kFormats) {
    E2eCase c = oneDisk(std::string("OutputMadeAFifoDuringThe") + format.name +
                        "RunIsLeft");
    c.smartctl("rm out && mkfifo out\n")
        .prefix("echo old > out && ")
        .wrapper(thenLogIf("-p out", "out left as it was"))
        .arguments(std::string("--output=out") + format.options)
        .status(1)
        .calls(kHwinfoCall + smartctlCall("/dev/sda") + "out left as it was\n")
        .leavesFile("out");
    const std::string message =
        "out is a FIFO: --output replaces a regular file only, or makes one";
    // Standard output was the file removed: the line goes to standard error
    // in its place, once.
    cases.push_back(c.out("").stderrIs(
        "kelvaro: no ignoreDrives.conf was found in the working directory, so "
        "no disk is left out\n[ERROR] " +
        message + "\n"));
  }
  // A stop whose document cannot be written says why first, then that the
  // write failed: on a full standard output, and on a full file system,
  // where the old file is left as it was.
  const std::string uuidStop =
      "kelvaro: ignoreDrives.conf expects \"x\" for /dev/sda, but blkid "
      "reported \"" +
      std::string(kSdaUuid) +
      "\"\n[ERROR] different uuid found than in ignore file:/dev/sda\n"
      "kelvaro: write error: No space left on device\n";
  const auto stopAtTheUuid = [](const std::string& name) {
    return E2eCase(name)
        .hwinfo(hwinfoLines({"/dev/sda"}))
        .blkid("echo '/dev/sda: PTUUID=\"" + std::string(kSdaUuid) + "\"'\n")
        .smartctl("")
        .ignoreFile("/dev/sda:x\n")
        .status(1);
  };
  cases.push_back(stopAtTheUuid("StopWithStandardOutputFullSaysWhy")
                      .wrapper("sh -c 'exec \"$@\" >/dev/full' sh")
                      .arguments("--prometheus")
                      .calls(kHwinfoCall + std::string("blkid [/dev/sda]\n"))
                      .stderrIs(uuidStop));
  cases.push_back(
      stopAtTheUuid("StopOnAFullFileSystemSaysWhyAndLeavesTheFile")
          .asRoot("only root may mount a file system")
          .prefix("mkdir full && ")
          .wrapper("unshare -m sh -c 'mount -t tmpfs -o size=4k tmpfs full "
                   "&& echo old > full/kelvaro.prom && "
                   "{ cat /dev/zero > full/fill; } 2>/dev/null; \"$@\"; s=$?; "
                   "cat full/kelvaro.prom >> calls.log; ls -A full >> "
                   "calls.log; exit $s' sh")
          .arguments("--prometheus --output=full/kelvaro.prom")
          .calls(kHwinfoCall + std::string("blkid [/dev/sda]\nold\nfill\n"
                                           "kelvaro.prom\n"))
          .stderrIs(uuidStop)
          .leavesFile("full"));
  return cases;
}

class OutputFileRun : public E2eRun {};

TEST_P(OutputFileRun, ReplacesOnlyARegularFile) { runCase(GetParam()); }

INSTANTIATE_TEST_SUITE_P(OutputFile, OutputFileRun,
                         testing::ValuesIn(outputFileCases()),
                         testing::PrintToStringParamName());

}  // namespace
