// SPDX-License-Identifier: GPL-2.0-or-later
// Run as root, the program starts and reads only what root owns and no one
// else may change: a working directory, a tool or an ignore file that
// another user owns or may write stops the run before that tool (for the
// directory: any tool) starts. Run by anyone else, nothing is looked at.

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace {

// How every such stop ends its line.
constexpr const char* kRule =
    ": run as root, kelvaro uses only what root owns and no one else may "
    "change\n";

// The uid no one logs in as.
constexpr const char* kNobody = "65534";

// A case whose expected texts name the working directory's real path,
// which only the running test knows.
struct TrustCase {
  std::string name;
  std::function<E2eCase(const std::string& dir)> make;
};

void PrintTo(const TrustCase& c, std::ostream* os) { *os << c.name; }

// The run that needs all three tools: hwinfo lists two disks, the ignore
// file names the first, blkid confirms it, smartctl reads the second.
E2eCase wholeRun(const std::string& name) {
  const std::string uuid = kSdaUuid;
  return E2eCase(name)
      .hwinfo(hwinfoLines({"/dev/sda", "/dev/sdb"}))
      .blkid("echo '/dev/sda: PTUUID=\"" + uuid + "\"'\n")
      .smartctl("")
      .ignoreFile("/dev/sda:" + uuid + "\n");
}

// What the whole run prints and calls when nothing stops it.
E2eCase& ranWhole(E2eCase& c) {
  return c.out(kStartLines + report(emptyBlock("/dev/sdb")))
      .calls(kHwinfoCall + std::string("blkid [/dev/sda]\n") +
             smartctlCall("/dev/sdb"));
}

// Each tool of the whole run, with what the tools before it log.
const struct {
  const char* name;
  const char* callsBefore;
  const char* notesBefore;  // what standard error says before it starts
} kTools[] = {
    {"hwinfo", "", ""},
    {"blkid", "hwinfo [--short] [--disk]\n", ""},
    {"smartctl", "hwinfo [--short] [--disk]\nblkid [/dev/sda]\n",
     "kelvaro: left out /dev/sda: ignoreDrives.conf names it with the "
     "partition-table id \"2d0807b6-bc93-4386-b381-6fc7d9cb75ba\"\n"},
};

// One way to make something untrustworthy: the case's name in it, the shell
// text that does it before the run, and what the error says is wrong.
struct Way {
  const char* way;
  const char* prefix;
  const char* problem;
};

// `text` with each `mark` replaced by `word`.
std::string replaced(std::string text, const std::string& word,
                     const std::string& mark = "%s") {
  for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
    text.replace(at, mark.size(), word);
  return text;
}

std::vector<TrustCase> trustCases() {
  std::vector<TrustCase> cases;
  // Ways a tool is made untrustworthy (%s: its name) and what the error
  // says after "./TOOL " (%s: its name, @: the working directory).
  const Way ways[] = {
      {"OwnedByNobody", "chown 65534 %s && ", "is owned by user 65534"},
      {"OfMode0777", "chmod 0777 %s && ",
       "is writable by its group and by others"},
      {"ALinkNobodyOwns",
       "mkdir bin && mv %s bin/ && ln -s bin/%s %s && chown -h 65534 %s && ",
       "is a symbolic link owned by user 65534"},
      {"LinkedThroughALinkNobodyOwns",
       "mkdir bin && mv %s bin/ && ln -s bin/%s hop && chown -h 65534 hop && "
       "ln -s hop %s && ",
       "passes through @/hop, a symbolic link owned by user 65534"},
      // Every link of a chain is looked at, not only the first.
      {"LinkedThroughTwoLinksTheSecondNobodyOwns",
       "mkdir bin && mv %s bin/ && ln -s bin/%s hop2 && chown -h 65534 hop2 "
       "&& ln -s hop2 hop && ln -s hop %s && ",
       "passes through @/hop2, a symbolic link owned by user 65534"},
      {"LinkedToAFileItsGroupMayWrite",
       "mkdir bin && mv %s bin/ && chmod 0775 bin/%s && ln -s bin/%s %s && ",
       "resolves to @/bin/%s, writable by its group"},
      {"LinkedIntoADirectoryNobodyOwns",
       "mkdir bin && mv %s bin/ && chown 65534 bin && ln -s bin/%s %s && ",
       "resolves to @/bin/%s, in the directory @/bin, which is owned by user "
       "65534"},
      // The system follows a link of /proc/PID/root into that process's
      // mount namespace, whatever its text says.
      {"LinkedThroughProc",
       "mkdir bin && mv %s bin/ && ln -s \"/proc/self/root$(pwd -P)/bin/%s\" "
       "%s && ",
       "leads through /proc, on the proc file system, where a link may lead "
       "elsewhere than its text says"},
  };
  for (const auto& tool : kTools) {
    std::string name = tool.name;
    name[0] = static_cast<char>(name[0] - 'a' + 'A');
    for (const auto& way : ways) {
      const std::string prefix = replaced(way.prefix, tool.name);
      const std::string problem = replaced(way.problem, tool.name);
      const std::string toolName = tool.name;
      const std::string callsBefore = tool.callsBefore;
      const std::string caseName = name + way.way + "Stops";
      cases.push_back({caseName, [=](const std::string& dir) {
                         const std::string error = "[ERROR] ./" + toolName +
                                                   " " +
                                                   replaced(problem, dir, "@");
                         return wholeRun(caseName)
                             .prefix(prefix)
                             .out(kStartLines + error + kRule)
                             .status(1)
                             .calls(callsBefore)
                             .leavesFile("bin")
                             .leavesFile("hop")
                             .leavesFile("hop2");
                       }});
    }
  }
  // A script is started by its interpreter, which is a tool too: another
  // user's interpreter, or one in a directory another user may write,
  // stops the run before the tool, and so does an interpreter that is a
  // script itself. (%s: the tool's name, @: the working directory.)
  const struct {
    const char* way;
    const char* prefix;
    const char* error;
  } interpreters[] = {
      {"NobodyOwns", "mkdir bin && cp /bin/sh bin/sh && chown 65534 bin/sh && ",
       "the interpreter @/bin/sh of ./%s is owned by user 65534"},
      {"InADirectoryNobodyOwns",
       "mkdir bin && cp /bin/sh bin/sh && chown 65534 bin && ",
       "the interpreter @/bin/sh of ./%s is in the directory @/bin, which is "
       "owned by user 65534"},
      {"LinkedThroughProc",
       "mkdir bin && ln -s \"/proc/self/root$(pwd -P)/bin/sh\" bin/sh && "
       "cp /bin/sh bin/real && ",
       "the interpreter @/bin/sh of ./%s leads through /proc, on the proc "
       "file system, where a link may lead elsewhere than its text says"},
  };
  for (const auto& tool : kTools) {
    std::string name = tool.name;
    name[0] = static_cast<char>(name[0] - 'a' + 'A');
    for (const auto& way : interpreters) {
      // The tool's first line names the interpreter in bin/.
      const std::string prefix = std::string(way.prefix) +
                                 "sed -i \"1s|.*|#!$(pwd -P)/bin/sh|\" " +
                                 tool.name + " && ";
      const std::string error = replaced(way.error, tool.name);
      const std::string callsBefore = tool.callsBefore;
      const std::string notesBefore = tool.notesBefore;
      const std::string caseName =
          name + "WithAnInterpreter" + way.way + "Stops";
      cases.push_back({caseName, [=](const std::string& dir) {
                         const std::string out =
                             kStartLines +
                             ("[ERROR] " + replaced(error, dir, "@") + kRule);
                         return wholeRun(caseName)
                             .prefix(prefix)
                             .out(out)
                             .status(1)
                             .calls(callsBefore)
                             .stderrIs(notesBefore + stopOnStandardError(out))
                             .leavesFile("bin");
                       }});
    }
    const std::string callsBefore = tool.callsBefore;
    const std::string notesBefore = tool.notesBefore;
    const std::string toolName = tool.name;
    const std::string caseName = name + "WithAnInterpreterThatIsAScriptStops";
    cases.push_back({caseName, [=](const std::string& dir) {
                       const std::string out =
                           kStartLines + ("[ERROR] cannot run ./" + toolName +
                                          ": its interpreter " + dir +
                                          "/bin/wrap is a script too, and run "
                                          "as root, kelvaro follows one "
                                          "interpreter, not a chain of them\n");
                       return wholeRun(caseName)
                           .prefix(
                               "mkdir bin && printf '#!/bin/sh\\nexec "
                               "/bin/sh \"$@\"\\n' > bin/wrap && "
                               "chmod 755 bin/wrap && sed -i \"1s|.*|#!$(pwd "
                               "-P)/bin/wrap|\" " +
                               toolName + " && ")
                           .out(out)
                           .status(1)
                           .calls(callsBefore)
                           .stderrIs(notesBefore + stopOnStandardError(out))
                           .leavesFile("bin");
                     }});
  }
  // Run as root, every tool starts by the path of the program's descriptor
  // of it in /proc: without /proc, or with the proc file system of another
  // PID namespace there (where that path is another process's descriptor),
  // the run stops before the first tool and says so, a script and a binary
  // alike. Each run has a mount namespace of its own.
  const struct {
    const char* name;
    const char* prefix;
    const char* wrapper;
    const char* problem;
  } withoutProc[] = {
      {"HwinfoWithoutProcStops", "",
       "unshare -m sh -c 'mount -t tmpfs none /proc && exec \"$@\"' sh ",
       "/proc is not mounted"},
      {"BinaryHwinfoWithoutProcStops", "cp /bin/true hwinfo && ",
       "unshare -m sh -c 'umount -l /proc && exec \"$@\"' sh ",
       "/proc is not mounted"},
      {"HwinfoUnderAnotherNamespacesProcStops", "", "unshare -m -p --fork ",
       "/proc does not show kelvaro's own descriptors (it is the proc file "
       "system of another PID namespace)"},
  };
  for (const auto& run : withoutProc) {
    const std::string name = run.name;
    const std::string prefix = run.prefix;
    const std::string wrapper = run.wrapper;
    const std::string out =
        kStartLines +
        ("[ERROR] cannot run ./hwinfo: " + std::string(run.problem) +
         ", and run as root, kelvaro starts each tool from the "
         "descriptor it checked, by its path in /proc\n");
    const bool procGone = std::string(run.problem) == "/proc is not mounted";
    cases.push_back(
        {name, [=](const std::string&) {
           E2eCase c = wholeRun(name);
           c.prefix(prefix)
               .wrapper(wrapper)
               .out(out)
               .status(1)
               .calls("")
               .stderrIs(stopOnStandardError(out));
           // The sanitizers read their own process in /proc, and say so on
           // standard error when it is not there; a runner such as
           // valgrind's reads its own there too, which another PID
           // namespace's /proc does not show either.
           if (procGone)
             c.skippedWhenSanitized("the sanitizers need /proc for themselves");
           c.skippedUnderARunner("the runner needs its own process in /proc");
           return c;
         }});
  }
  // Every tool a link into a directory of root's, as kelvaro-setup makes
  // them: the run is whole.
  cases.push_back({"LinksIntoRootsDirectoryRun", [](const std::string&) {
                     E2eCase c = wholeRun("LinksIntoRootsDirectoryRun");
                     c.prefix(
                          "mkdir bin && mv hwinfo blkid smartctl bin/ && "
                          "ln -s bin/hwinfo bin/blkid bin/smartctl . && ")
                         .leavesFile("bin");
                     return ranWhole(c);
                   }});
  // A working directory another user owns or may write stops the run
  // before hwinfo; a sticky bit, as on /tmp, changes nothing.
  const Way directories[] = {
      {"OwnedByNobody", "chown 65534 . && ", "is owned by user 65534"},
      {"WritableByItsGroup", "chmod 0775 . && ", "is writable by its group"},
      {"WritableByOthers", "chmod 0757 . && ", "is writable by others"},
      {"StickyAndWritableByAll", "chmod 1777 . && ",
       "is writable by its group and by others"},
  };
  for (const auto& way : directories) {
    const std::string name = std::string("WorkingDirectory") + way.way;
    const std::string prefix = way.prefix;
    const std::string problem = way.problem;
    cases.push_back({name + "Stops", [=](const std::string& dir) {
                       const std::string stop = "the working directory " + dir +
                                                " " + problem + kRule;
                       // Standard error gets the same text, and nothing
                       // else: no tool has run to say anything.
                       return wholeRun(name)
                           .prefix(prefix)
                           .out(kStartLines + ("[ERROR] " + stop))
                           .status(1)
                           .stderrIs("kelvaro: error: " + stop);
                     }});
  }
  // The ignore file is judged as it is opened, through a link too, before
  // blkid is asked anything.
  const Way ignoreFiles[] = {
      {"OwnedByNobody", "chown 65534 ignoreDrives.conf && ",
       "is owned by user 65534"},
      {"OfMode0666", "chmod 0666 ignoreDrives.conf && ",
       "is writable by its group and by others"},
      {"OfMode0620", "chmod 0620 ignoreDrives.conf && ",
       "is writable by its group"},
      {"LinkedToAFileNobodyOwns",
       "mkdir bin && mv ignoreDrives.conf bin/ && "
       "chown 65534 bin/ignoreDrives.conf && ln -s bin/ignoreDrives.conf . && ",
       "resolves to @/bin/ignoreDrives.conf, owned by user 65534"},
      // Another user's directory on the way lets that user point the run
      // at a file of root's that names no disk, and so read every disk.
      {"ThroughAnotherUsersLink",
       "mkdir shared && : > nothing.conf && "
       "ln -s ../nothing.conf shared/ign.conf && chown -h 65534 "
       "shared/ign.conf "
       "&& chown 65534 shared && ln -sf shared/ign.conf ignoreDrives.conf && ",
       "passes through @/shared/ign.conf, a symbolic link owned by user 65534"},
      {"ThroughALinkInAnotherUsersDirectory",
       "mkdir shared && : > nothing.conf && "
       "ln -s ../nothing.conf shared/ign.conf && chown 65534 shared && "
       "ln -sf shared/ign.conf ignoreDrives.conf && ",
       "passes through @/shared/ign.conf, in the directory @/shared, which is "
       "owned by user 65534"},
      {"ThroughADirectoryLinkNobodyOwns",
       "mkdir bin && mv ignoreDrives.conf bin/ && ln -s bin shared && "
       "chown -h 65534 shared && ln -s shared/ignoreDrives.conf . && ",
       "passes through @/shared, a symbolic link owned by user 65534"},
      {"LinkedIntoADirectoryNobodyOwns",
       "mkdir bin && mv ignoreDrives.conf bin/ && chown 65534 bin && "
       "ln -s bin/ignoreDrives.conf . && ",
       "resolves to @/bin/ignoreDrives.conf, in the directory @/bin, which is "
       "owned by user 65534"},
      {"LinkedThroughProc",
       "mkdir bin && mv ignoreDrives.conf bin/ && "
       "ln -s \"/proc/self/root$(pwd -P)/bin/ignoreDrives.conf\" . && ",
       "leads through /proc, on the proc file system, where a link may lead "
       "elsewhere than its text says"},
  };
  for (const auto& way : ignoreFiles) {
    const std::string name = std::string("IgnoreFile") + way.way;
    const std::string prefix = way.prefix;
    const std::string problem = way.problem;
    cases.push_back({name + "Stops", [=](const std::string& dir) {
                       const std::string out =
                           kStartLines + ("[ERROR] ignoreDrives.conf " +
                                          replaced(problem, dir, "@") + kRule);
                       return wholeRun(name)
                           .prefix(prefix)
                           .out(out)
                           .status(1)
                           .calls(kHwinfoCall)
                           .stderrIs(stopOnStandardError(out))
                           .leavesFile("bin")
                           .leavesFile("shared")
                           .leavesFile("nothing.conf");
                     }});
  }
  // An ignore file reached through links and directories of root's only is
  // read, and its entry protects the disk.
  cases.push_back(
      {"IgnoreFileLinkedThroughRootsLinksRuns", [](const std::string&) {
         E2eCase c = wholeRun("IgnoreFileLinkedThroughRootsLinksRuns");
         c.prefix(
              "mkdir bin && mv ignoreDrives.conf bin/ && "
              "ln -s bin shared && "
              "ln -s shared/ignoreDrives.conf . && ")
             .leavesFile("bin")
             .leavesFile("shared");
         return ranWhole(c);
       }});
  // A path of another user's making is named quoted and escaped, on one
  // line: a directory named like a line of its own forges none.
  const std::string likeALine = "x\n[ERROR] out of memory\ny";
  const std::string shownLikeALine = "x\\n[ERROR] out of memory\\ny";
  const std::string makeLikeALine =
      "d=\"$(printf 'x\\n[ERROR] out of memory\\ny')\" && mkdir \"$d\" && ";
  cases.push_back(
      {"WorkingDirectoryNamedLikeALineStops", [=](const std::string& dir) {
         const std::string stop = "the working directory \"" + dir + "/" +
                                  shownLikeALine +
                                  "\" is writable by its group" + kRule;
         return wholeRun("WorkingDirectoryNamedLikeALineStops")
             .prefix(makeLikeALine +
                     "chmod 0775 \"$d\" && mv hwinfo blkid smartctl "
                     "ignoreDrives.conf \"$d\" && cd \"$d\" && ")
             .out(kStartLines + ("[ERROR] " + stop))
             .status(1)
             .calls("")
             .stderrIs("kelvaro: error: " + stop)
             .leavesFile(likeALine);
       }});
  cases.push_back(
      {"SmartctlResolvingToAPathLikeALineStops", [=](const std::string& dir) {
         const std::string stop = "./smartctl resolves to \"" + dir + "/" +
                                  shownLikeALine +
                                  "/smartctl\", owned by user 65534" + kRule;
         const std::string out = kStartLines + ("[ERROR] " + stop);
         return wholeRun("SmartctlResolvingToAPathLikeALineStops")
             .prefix(makeLikeALine +
                     "mv smartctl \"$d\" && chown 65534 \"$d/smartctl\" && "
                     "ln -s \"$d/smartctl\" smartctl && ")
             .out(out)
             .status(1)
             .calls(std::string(kTools[2].callsBefore))
             .stderrIs(kTools[2].notesBefore + ("kelvaro: error: " + stop))
             .leavesFile(likeALine);
       }});
  // A tool the run does not need is not looked at: without an ignore
  // file, blkid never runs.
  cases.push_back({"UnneededBlkidIsNotLookedAt", [](const std::string&) {
                     return E2eCase("UnneededBlkidIsNotLookedAt")
                         .hwinfo(hwinfoLines({"/dev/sda"}))
                         .blkid("")
                         .smartctl("")
                         .prefix("chmod 0777 blkid && chown 65534 blkid && ")
                         .out(kStartLines + report(emptyBlock("/dev/sda")))
                         .calls(kHwinfoCall + smartctlCall("/dev/sda"));
                   }});
  // Run by another user, nothing is looked at: a tool and an ignore file
  // that anyone may write, in a directory anyone may write, run as before.
  cases.push_back({"NotRootNothingIsLookedAt", [](const std::string&) {
                     E2eCase c = wholeRun("NotRootNothingIsLookedAt");
                     c.prefix(std::string("chown ") + kNobody +
                              " hwinfo && chmod 0777 hwinfo blkid smartctl "
                              "&& chmod 0666 ignoreDrives.conf && ")
                         .asUnprivilegedUser();
                     return ranWhole(c);
                   }});
  return cases;
}

class TrustRun : public E2e, public testing::WithParamInterface<TrustCase> {};

}  // namespace

TEST_P(TrustRun, RunsOnlyWhatRootCanTrust) {
  if (geteuid() != 0)
    GTEST_SKIP() << "only root can give files to another user, and only a "
                    "run as root looks at who owns them";
  runCase(GetParam().make(std::filesystem::canonical(dir).string()));
}

INSTANTIATE_TEST_SUITE_P(Trust, TrustRun, testing::ValuesIn(trustCases()),
                         testing::PrintToStringParamName());
