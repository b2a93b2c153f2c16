// SPDX-License-Identifier: GPL-2.0-or-later
// End-to-end runs of the ignore check: entries that name a listed disk, and
// entries followed by their partition-table id to the disk's name today.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "test_util.h"

namespace {

// Partition-table ids of recorded disks: sde's is a GPT id, sdg's an MBR id
// (tests/fixtures/blkid-sde.txt, blkid-sdg.txt); sdk is on no listing here.
constexpr const char* kSdeUuid = "61c43182-dac7-4e67-ae25-b3c0812e8c41";
constexpr const char* kSdgUuid = "1a2b3c4d";
constexpr const char* kSdkUuid = "17eb3edb-b26c-47ab-8469-f1d1074f1f52";

std::string blkidCalls(const std::vector<std::string>& paths) {
  std::string text;
  for (const std::string& path : paths) text += "blkid [" + path + "]\n";
  return text;
}

std::string smartctlCalls(const std::vector<std::string>& paths) {
  std::string text;
  for (const std::string& path : paths) text += smartctlCall(path);
  return text;
}

// The notes on standard error. `entry` is the entry's path as the note
// quotes it.
std::string leftOutByName(const std::string& path, const std::string& id) {
  return "kelvaro: left out " + path +
         ": ignoreDrives.conf names it with the partition-table id \"" + id +
         "\"\n";
}

std::string leftOutByNameWithoutId(const std::string& path) {
  return "kelvaro: left out " + path +
         ": ignoreDrives.conf names it with no partition-table id, and blkid "
         "reports none for it\n";
}

std::string leftOutById(const std::string& path, const std::string& entry,
                        const std::string& id) {
  return "kelvaro: left out " + path + ": ignoreDrives.conf names " + entry +
         " with the partition-table id \"" + id + "\", which " + path +
         " carries\n";
}

std::string notOnThisMachine(const std::string& entry, const std::string& id) {
  return "kelvaro: ignoreDrives.conf names " + entry +
         " with the partition-table id \"" + id +
         "\", which no listed disk carries: that disk is not on this "
         "machine\n";
}

std::string cannotBeFollowed(const std::string& entry) {
  return "kelvaro: ignoreDrives.conf names " + entry +
         " with no partition-table id, and no listed disk has that name: the "
         "entry cannot be followed\n";
}

std::string disagreement(const std::string& path, const std::string& want,
                         const std::string& found) {
  return "kelvaro: ignoreDrives.conf expects \"" + want + "\" for " + path +
         ", but blkid reported \"" + found + "\"\n";
}

// `text` (ASCII) as a file saved as UTF-16LE: the byte-order mark, then
// every character as two bytes, the second a NUL.
std::string utf16le(const std::string& text) {
  std::string bytes = "\xff\xfe";
  for (const char c : text) {
    bytes += c;
    bytes += '\0';
  }
  return bytes;
}

constexpr const char* kNoIgnoreFile =
    "kelvaro: no ignoreDrives.conf was found in the working directory, so no "
    "disk is left out\n";

std::vector<E2eCase> ignoreCases() {
  const std::string sda = "/dev/sda";
  const std::string sdaUuid = kSdaUuid;
  const std::string sdaBlkid = replay("$1", {{sda, "blkid-sda.txt"}});
  // What blkid prints for every recorded disk these runs list; a blank disk
  // (sdb, sdc) gets nothing, as from the real tool.
  const std::string recordedBlkid =
      replay("$1", {{sda, "blkid-sda.txt"},
                    {"/dev/sde", "blkid-sde.txt"},
                    {"/dev/sdg", "blkid-sdg.txt"},
                    {"/dev/sdh", "blkid-sdh.txt"}});

  // sdc is a copy of sda: blkid reports sda's id for it too.
  const std::string sdaClonedAtSdc =
      sdaBlkid + "[ \"$1\" != /dev/sdc ] || sed 's|^/dev/sda:|/dev/sdc:|' " +
      shellQuote(fixture("blkid-sda.txt")) + "\n";
  BlockValues serialZero;
  serialZero.serial = "0";

  std::vector<E2eCase> cases = {
      // The disk written down as /dev/sdx is /dev/sde today, and the one
      // written down as /dev/sdy is /dev/sdg: both are followed by their ids
      // (GPT and MBR) and left out.
      E2eCase("MovedDisksAreFollowedByTheirIds")
          .hwinfo(hwinfoLines({sda, "/dev/sde", "/dev/sdg"}))
          .blkid(recordedBlkid)
          .smartctl("")
          .ignoreFile("/dev/sdx:" + std::string(kSdeUuid) +
                      "\n/dev/sdy:" + kSdgUuid + "\n")
          .out(kStartLines + report(emptyBlock(sda)))
          .calls(kHwinfoCall + blkidCalls({sda, "/dev/sde", "/dev/sdg"}) +
                 smartctlCall(sda))
          .stderrHas(leftOutById("/dev/sde", "\"/dev/sdx\"", kSdeUuid) +
                     leftOutById("/dev/sdg", "\"/dev/sdy\"", kSdgUuid)),

      // A copy of a disk carries its id: every disk that carries the id of
      // an entry followed by its id is left out, since any of them might be
      // the one the entry was written for.
      E2eCase("ClonedDisksAreAllLeftOut")
          .hwinfo(hwinfoLines({sda, "/dev/sdb", "/dev/sdc"}))
          .blkid(sdaClonedAtSdc)
          .smartctl("")
          .ignoreFile("/dev/sdd:" + sdaUuid + "\n")
          .out(kStartLines + report(emptyBlock("/dev/sdb")))
          .calls(kHwinfoCall + blkidCalls({sda, "/dev/sdb", "/dev/sdc"}) +
                 smartctlCall("/dev/sdb"))
          .stderrHas(leftOutById(sda, "\"/dev/sdd\"", sdaUuid) +
                     leftOutById("/dev/sdc", "\"/dev/sdd\"", sdaUuid)),

      // The entries that name a listed disk are checked first, whatever
      // their place in the file; the disks they left out are not asked for
      // their ids again.
      E2eCase("NamedDisksComeFirstAndAreAskedOnce")
          .hwinfo(hwinfoLines({sda, "/dev/sdb", "/dev/sde", "/dev/sdh"}))
          .blkid(recordedBlkid)
          .smartctl("")
          .ignoreFile("/dev/sdz:" + std::string(kSdeUuid) +
                      "\n/dev/sda:" + sdaUuid + "\n/dev/sdh:\n")
          .out(kStartLines + report(emptyBlock("/dev/sdb")))
          .calls(kHwinfoCall +
                 blkidCalls({sda, "/dev/sdh", "/dev/sdb", "/dev/sde"}) +
                 smartctlCall("/dev/sdb"))
          .stderrHas(leftOutByName(sda, sdaUuid) +
                     leftOutByNameWithoutId("/dev/sdh") +
                     leftOutById("/dev/sde", "\"/dev/sdz\"", kSdeUuid)),

      // When every entry names a listed disk, no disk is asked for its id
      // but those: a copy of a named disk is read like any other.
      E2eCase("EveryEntryNamesADiskSoNoneIsFollowed")
          .hwinfo(hwinfoLines({sda, "/dev/sdc"}))
          .blkid(sdaClonedAtSdc)
          .smartctl("")
          .ignoreFile("/dev/sda:" + sdaUuid + "\n")
          .out(kStartLines + report(emptyBlock("/dev/sdc")))
          .calls(kHwinfoCall + blkidCalls({sda}) + smartctlCall("/dev/sdc"))
          .stderrHas(leftOutByName(sda, sdaUuid)),

      // hwinfo lists sde twice: it is asked for its id once, and both of
      // its records are left out.
      E2eCase("DiskListedTwiceIsAskedOnceAndLeftOutTwice")
          .hwinfo(hwinfoLines({"/dev/sde", "/dev/sdb", "/dev/sde"}))
          .blkid(recordedBlkid)
          .smartctl("")
          .ignoreFile("/dev/sdz:" + std::string(kSdeUuid) + "\n")
          .out(kStartLines + report(emptyBlock("/dev/sdb")))
          .calls(kHwinfoCall + blkidCalls({"/dev/sde", "/dev/sdb"}) +
                 smartctlCall("/dev/sdb"))
          .stderrHas(leftOutById("/dev/sde", "\"/dev/sdz\"", kSdeUuid) +
                     leftOutById("/dev/sde", "\"/dev/sdz\"", kSdeUuid)),

      // A disk that is not on this machine: a note, and every disk read.
      E2eCase("AbsentDiskGivesANoteAndTheFullReport")
          .hwinfo(hwinfoLines({sda, "/dev/sdb"}))
          .blkid(sdaBlkid)
          .smartctl("")
          .ignoreFile("/dev/sdk:" + std::string(kSdkUuid) + "\n")
          .out(kStartLines + report(emptyBlock(sda) + emptyBlock("/dev/sdb")))
          .calls(kHwinfoCall + blkidCalls({sda, "/dev/sdb"}) +
                 smartctlCalls({sda, "/dev/sdb"}))
          .stderrHas(notOnThisMachine("\"/dev/sdk\"", kSdkUuid)),

      // With no id there is nothing to follow: blkid does not run at all.
      E2eCase("EmptyIdThatNamesNoDiskRunsNoBlkid")
          .hwinfo(hwinfoLines({sda, "/dev/sdb"}))
          .blkid(sdaBlkid)
          .smartctl("")
          .ignoreFile("/dev/sdz:\n")
          .out(kStartLines + report(emptyBlock(sda) + emptyBlock("/dev/sdb")))
          .calls(kHwinfoCall + smartctlCalls({sda, "/dev/sdb"}))
          .stderrHas(cannotBeFollowed("\"/dev/sdz\"")),

      // Following an id needs blkid as much as checking a named disk does.
      E2eCase("MissingBlkidStopsTheIdPass")
          .hwinfo(hwinfoLines({sda}))
          .smartctl("")
          .ignoreFile("/dev/sdz:" + sdaUuid + "\n")
          .out(kStartLines + toolMissing("blkid", "No such file or directory"))
          .status(1)
          .calls(kHwinfoCall),
      // A blkid ended halfway stops the run as well: every disk is asked
      // before any is left out, so none is read on a half-known id.
      E2eCase("BlkidKilledDuringTheIdPassStops")
          .hwinfo(hwinfoLines({sda, "/dev/sdb"}))
          .blkid(sdaBlkid + "[ \"$1\" != /dev/sdb ] || kill -KILL $$\n")
          .smartctl("")
          .ignoreFile("/dev/sdz:" + sdaUuid + "\n")
          .out(kStartLines +
               std::string("[ERROR] ./blkid for /dev/sdb was ended by signal "
                           "9\n"))
          .status(1)
          .calls(kHwinfoCall + blkidCalls({sda, "/dev/sdb"})),

      // A file that leaves no disk out is said to, as a missing one is, so
      // that a file saved in the wrong place or form does not pass unseen.
      E2eCase("NoIgnoreFileSaysSo")
          .hwinfo(hwinfoLines({sda}))
          .blkid(sdaBlkid)
          .smartctl("")
          .out(kStartLines + report(emptyBlock(sda)))
          .calls(kHwinfoCall + smartctlCall(sda))
          .stderrIs(kNoIgnoreFile),
      E2eCase("EmptyIgnoreFileSaysSo")
          .hwinfo(hwinfoLines({sda}))
          .blkid(sdaBlkid)
          .smartctl("")
          .ignoreFile("")
          .out(kStartLines + report(emptyBlock(sda)))
          .calls(kHwinfoCall + smartctlCall(sda))
          .stderrIs(kNoEntryNote),
      // Notes, one that names a disk after its "#", text and blank lines.
      E2eCase("IgnoreFileOfNotesOnlySaysSo")
          .hwinfo(hwinfoLines({sda}))
          .blkid(sdaBlkid)
          .smartctl("")
          .ignoreFile("Disks kelvaro leaves alone:\n"
                      "# /dev/sda is the system disk\n\nnotes: none\n")
          .out(kStartLines + report(emptyBlock(sda)))
          .calls(kHwinfoCall + smartctlCall(sda))
          .stderrIs(kNoEntryNote),
      // An indented note may name a disk; the entry after it is checked.
      E2eCase("IndentedNoteThatNamesADiskPasses")
          .hwinfo(hwinfoLines({sda, "/dev/sdb"}))
          .blkid(sdaBlkid)
          .smartctl("")
          .ignoreFile("\t # /dev/sda is the system disk\n/dev/sda:" + sdaUuid +
                      "\n")
          .out(kStartLines + report(emptyBlock("/dev/sdb")))
          .calls(kHwinfoCall + blkidCalls({sda}) + smartctlCall("/dev/sdb"))
          .stderrIs(leftOutByName(sda, sdaUuid)),
      // The example file that comes with the program works as it says.
      E2eCase("ExampleIgnoreFileWorks")
          .hwinfo(hwinfoLines({sda, "/dev/sdh", "/dev/sdb"}))
          .blkid(recordedBlkid)
          .smartctl("")
          .ignoreFile(readFile(fixture("../../doc/ignoreDrives.conf")))
          .out(kStartLines + report(emptyBlock("/dev/sdb")))
          .calls(kHwinfoCall + blkidCalls({sda, "/dev/sdh"}) +
                 smartctlCall("/dev/sdb"))
          .stderrIs(leftOutByName(sda, sdaUuid) +
                    leftOutByNameWithoutId("/dev/sdh")),
      // A file saved as UTF-16 (little-endian, with its byte-order mark and
      // CRLF line ends, as Windows editors write it) holds the entry in no
      // form the check could read: it stops before any blkid runs.
      E2eCase("Utf16IgnoreFileStops")
          .hwinfo(hwinfoLines({sda}))
          .blkid(sdaBlkid)
          .smartctl("")
          .ignoreFile(utf16le("/dev/sda:" + sdaUuid + "\r\n"))
          .out(kStartLines + ignoreError(kNulReason))
          .status(1)
          .calls(kHwinfoCall)
          .stderrIs(stopOnStandardError(ignoreError(kNulReason))),

      // blkid may print a stale PTUUID line before the current one; the
      // last one is the disk's id.
      E2eCase("LastPtuuidLineWins")
          .hwinfo(hwinfoLines({sda, "/dev/sdb"}))
          .blkid("printf '/dev/sda: PTUUID=\"1a2b3c4d\" PTTYPE=\"dos\"\\n'\n" +
                 sdaBlkid)
          .smartctl("")
          .ignoreFile("/dev/sda:" + sdaUuid + "\n")
          .out(kStartLines + report(emptyBlock("/dev/sdb")))
          .calls(kHwinfoCall + blkidCalls({sda}) + smartctlCall("/dev/sdb")),

      // smartctl reports, as the disk's serial number, how many of the
      // program's descriptors are open on the ignore file while it runs:
      // none may be. "unseen" would mean it could not look.
      E2eCase("IgnoreFileIsClosedBeforeSmartctlRuns")
          .hwinfo(hwinfoLines({sda, "/dev/sdb"}))
          .blkid(sdaBlkid)
          .smartctl("n=unseen\n"
                    "if [ -e /proc/$KELVARO_PID/fd/1 ]; then n=0\n"
                    "  for fd in /proc/$KELVARO_PID/fd/*; do\n"
                    "    case $(readlink \"$fd\") in\n"
                    "      */ignoreDrives.conf) n=$((n + 1)) ;;\n"
                    "    esac\n"
                    "  done\n"
                    "fi\n"
                    "printf '  \"serial_number\": \"%s\",\\n' \"$n\"\n")
          .ignoreFile("/dev/sda:" + sdaUuid + "\n")
          .out(kStartLines + std::string("Serial |0|\n") +
               report(block("/dev/sdb", serialZero)))
          .calls(kHwinfoCall + blkidCalls({sda}) + smartctlCall("/dev/sdb")),
  };

  // Two entries give sda's id: the disk is left out by the first, and the
  // second, whose name no disk has, has found its disk all the same, so no
  // note says it is not on this machine.
  const struct {
    const char* name;
    const char* first;  // the path of the first entry
    std::string note;
  } oneIdTwice[] = {
      // The first names sda: it is left out by name.
      {"IdLeftOutByNameIsOnThisMachine", "/dev/sda",
       leftOutByName(sda, sdaUuid)},
      // Neither names a listed disk: it is left out under the first.
      {"FirstEntryForAnIdNamesTheDiskLeftOut", "/dev/sdy",
       leftOutById(sda, "\"/dev/sdy\"", sdaUuid)},
  };
  for (const auto& twice : oneIdTwice)
    cases.push_back(E2eCase(twice.name)
                        .hwinfo(hwinfoLines({sda, "/dev/sdb"}))
                        .blkid(sdaBlkid)
                        .smartctl("")
                        .ignoreFile(twice.first + (":" + sdaUuid) +
                                    "\n/dev/sdz:" + sdaUuid + "\n")
                        .out(kStartLines + report(emptyBlock("/dev/sdb")))
                        .calls(kHwinfoCall + blkidCalls({sda, "/dev/sdb"}) +
                               smartctlCall("/dev/sdb"))
                        .stderrIs(twice.note));

  // Entries that miss the disk's name by a character: their path names no
  // listed disk, so each is followed by its id, and the disk is left out.
  const struct {
    const char* name;
    std::string line;
    const char* quoted;  // the entry's path as the note shows it
  } nearMisses[] = {
      {"BlankBeforeTheColonIsFollowed", "/dev/sda :" + sdaUuid,
       "\"/dev/sda \""},
      {"TabBeforeTheColonIsFollowed", "/dev/sda\t:" + sdaUuid,
       "\"/dev/sda\\t\""},
      {"IndentedEntryIsFollowed", "  /dev/sda:" + sdaUuid, "\"  /dev/sda\""},
      {"ByteOrderMarkIsFollowed", "\xef\xbb\xbf/dev/sda:" + sdaUuid,
       "\"\\xef\\xbb\\xbf/dev/sda\""},
      // No character starts a comment; such a line still protects the disk.
      {"CommentedOutEntryIsFollowed", "# /dev/sda:" + sdaUuid,
       "\"# /dev/sda\""},
  };
  for (const auto& miss : nearMisses)
    cases.push_back(E2eCase(miss.name)
                        .hwinfo(hwinfoLines({sda, "/dev/sdb"}))
                        .blkid(sdaBlkid)
                        .smartctl("")
                        .ignoreFile(miss.line + "\n")
                        .out(kStartLines + report(emptyBlock("/dev/sdb")))
                        .calls(kHwinfoCall + blkidCalls({sda, "/dev/sdb"}) +
                               smartctlCall("/dev/sdb"))
                        .stderrHas(leftOutById(sda, miss.quoted, sdaUuid)));

  // Two entries for one name: each is checked against the disk's id, also
  // after the first has left the disk out, so the order of the lines
  // decides nothing. blkid is asked once.
  const std::string sdeUuid = kSdeUuid;
  const std::string sdgUuid = kSdgUuid;
  const std::string sdeAndSdg = hwinfoLines({"/dev/sde", "/dev/sdg"});
  const struct {
    const char* name;
    const std::string& first;
    const std::string& second;
    std::string notes;
  } sameNameTwice[] = {
      {"SameNameTwiceWithTheOtherIdSecondStops", sdeUuid, sdgUuid,
       leftOutByName("/dev/sde", sdeUuid) +
           disagreement("/dev/sde", sdgUuid, sdeUuid)},
      {"SameNameTwiceWithTheOtherIdFirstStops", sdgUuid, sdeUuid,
       disagreement("/dev/sde", sdgUuid, sdeUuid)},
  };
  for (const auto& twice : sameNameTwice)
    cases.push_back(E2eCase(twice.name)
                        .hwinfo(sdeAndSdg)
                        .blkid(recordedBlkid)
                        .smartctl("")
                        .ignoreFile("/dev/sde:" + twice.first +
                                    "\n/dev/sde:" + twice.second + "\n")
                        .out(uuidError("/dev/sde"))
                        .status(1)
                        .calls(kHwinfoCall + blkidCalls({"/dev/sde"}))
                        .stderrIs(twice.notes +
                                  stopOnStandardError(uuidError("/dev/sde"))));
  cases.push_back(
      E2eCase("SameEntryTwiceLeavesTheDiskOutOnce")
          .hwinfo(sdeAndSdg)
          .blkid(recordedBlkid)
          .smartctl("")
          .ignoreFile("/dev/sde:" + sdeUuid + "\n/dev/sde:" + sdeUuid + "\n")
          .out(kStartLines + report(emptyBlock("/dev/sdg")))
          .calls(kHwinfoCall + blkidCalls({"/dev/sde"}) +
                 smartctlCall("/dev/sdg"))
          .stderrIs(leftOutByName("/dev/sde", sdeUuid)));

  // blkid answers with 0 or 2 alone. Any other status (a failed probe, an
  // ambiguous one, a usage error, a loader that could not start it) is no
  // answer, whatever it printed: in the pass over named disks and in the
  // pass that follows ids, the run stops there, and no disk is read.
  for (const int status : {1, 4, 8, 127}) {
    const std::string exit = "exit " + std::to_string(status) + "\n";
    const std::string stop = kStartLines + std::string("[ERROR] ./blkid for ") +
                             "%s ended with exit status " +
                             std::to_string(status) + "\n";
    const auto stopFor = [&](const std::string& path) {
      std::string text = stop;
      text.replace(text.find("%s"), 2, path);
      return text;
    };
    cases.push_back(
        E2eCase("BlkidExiting" + std::to_string(status) + "ForANamedDiskStops")
            .hwinfo(hwinfoLines({sda, "/dev/sdb"}))
            .blkid(sdaBlkid + exit)
            .smartctl("")
            .ignoreFile("/dev/sda:" + sdaUuid + "\n")
            .out(stopFor(sda))
            .status(1)
            .calls(kHwinfoCall + blkidCalls({sda}))
            .stderrIs(stopOnStandardError(stopFor(sda))));
    cases.push_back(E2eCase("BlkidExiting" + std::to_string(status) +
                            "WhileFollowingAnIdStops")
                        .hwinfo(hwinfoLines({sda, "/dev/sdb"}))
                        .blkid(sdaBlkid + "[ \"$1\" != /dev/sdb ] || " + exit)
                        .smartctl("")
                        .ignoreFile("/dev/sdz:" + sdaUuid + "\n")
                        .out(stopFor("/dev/sdb"))
                        .status(1)
                        .calls(kHwinfoCall + blkidCalls({sda, "/dev/sdb"}))
                        .stderrIs(stopOnStandardError(stopFor("/dev/sdb"))));
  }

  // Status 2 is blkid's "nothing found": the id is empty whatever it
  // printed before.
  const std::string sdaThenTwo = sdaBlkid + "exit 2\n";
  cases.push_back(E2eCase("BlkidStatusTwoGivesNoIdForANamedDisk")
                      .hwinfo(hwinfoLines({sda, "/dev/sdb"}))
                      .blkid(sdaThenTwo)
                      .smartctl("")
                      .ignoreFile("/dev/sda:" + sdaUuid + "\n")
                      .out(uuidError(sda))
                      .status(1)
                      .calls(kHwinfoCall + blkidCalls({sda}))
                      .stderrIs(disagreement(sda, sdaUuid, "") +
                                stopOnStandardError(uuidError(sda))));
  cases.push_back(
      E2eCase("BlkidStatusTwoMatchesAnEmptyId")
          .hwinfo(hwinfoLines({sda, "/dev/sdb"}))
          .blkid(sdaThenTwo)
          .smartctl("")
          .ignoreFile("/dev/sda:\n")
          .out(kStartLines + report(emptyBlock("/dev/sdb")))
          .calls(kHwinfoCall + blkidCalls({sda}) + smartctlCall("/dev/sdb"))
          .stderrIs(leftOutByNameWithoutId(sda)));
  cases.push_back(
      E2eCase("BlkidStatusTwoGivesNoIdToFollow")
          .hwinfo(hwinfoLines({sda, "/dev/sdb"}))
          .blkid(sdaThenTwo)
          .smartctl("")
          .ignoreFile("/dev/sdz:" + sdaUuid + "\n")
          .out(kStartLines + report(emptyBlock(sda) + emptyBlock("/dev/sdb")))
          .calls(kHwinfoCall + blkidCalls({sda, "/dev/sdb"}) +
                 smartctlCalls({sda, "/dev/sdb"}))
          .stderrIs(notOnThisMachine("\"/dev/sdz\"", sdaUuid)));

  // A line that names a disk without a colon protects nothing: the run
  // stops on it, before blkid checks even the good entry above it.
  const struct {
    const char* name;
    const char* line;
    const char* quoted;
  } noColon[] = {
      {"PathAloneStops", "/dev/sdb", "\"/dev/sdb\""},
      {"BlankInsteadOfTheColonStops", "/dev/sdb 1a2b3c4d",
       "\"/dev/sdb 1a2b3c4d\""},
      {"EqualsSignInsteadOfTheColonStops", "/dev/sdb=1a2b3c4d",
       "\"/dev/sdb=1a2b3c4d\""},
      {"TextBeforeTheNoteMarkStops", "spare /dev/sdb # keep",
       "\"spare /dev/sdb # keep\""},
  };
  const auto noColonStop = [](const std::string& quoted) {
    return "[ERROR] ignoreDrives.conf line 3 names a disk but has no colon "
           "before a partition-table id: " +
           quoted + "\n";
  };
  for (const auto& line : noColon)
    cases.push_back(
        E2eCase(line.name)
            .hwinfo(hwinfoLines({sda, "/dev/sdb"}))
            .blkid(sdaBlkid)
            .smartctl("")
            .ignoreFile("Disks kelvaro leaves alone:\n/dev/sda:" + sdaUuid +
                        "\n" + line.line + "\n")
            .out(kStartLines + noColonStop(line.quoted))
            .status(1)
            .calls(kHwinfoCall)
            .stderrIs(stopOnStandardError(noColonStop(line.quoted))));

  // The ignore file exists but cannot be read whole: the disks it names
  // would be read like any other, so the run stops before blkid or smartctl
  // starts. Only a missing file means no entries. None may block the run.
  const struct {
    const char* name;
    const char* prefix;
    const char* reason;
  } unreadable[] = {
      {"IgnoreFileThatIsADirectoryStops", "mkdir ignoreDrives.conf && ",
       "Is a directory"},
      {"IgnoreFileThatIsAFifoStopsWithoutWaiting",
       "mkfifo ignoreDrives.conf && ", "not a regular file"},
      {"IgnoreFileThatIsADeviceStops", "ln -s /dev/zero ignoreDrives.conf && ",
       "not a regular file"},
      {"IgnoreFileLinkedToNothingStops", "ln -s nowhere ignoreDrives.conf && ",
       "a symbolic link to nothing"},
      {"IgnoreFileLinkedToItselfStops",
       "ln -s ignoreDrives.conf ignoreDrives.conf && ",
       "Too many levels of symbolic links"},
  };
  for (const auto& file : unreadable)
    cases.push_back(E2eCase(file.name)
                        .hwinfo(hwinfoLines({sda}))
                        .blkid(sdaBlkid)
                        .smartctl("")
                        .prefix(file.prefix)
                        .timeLimit(60)
                        .out(kStartLines + ignoreError(file.reason))
                        .status(1)
                        .calls(kHwinfoCall));
  // A regular file that every read fails on (the program's own memory at
  // address 0), under the sanitizers too. Run as root, which follows no
  // link into /proc, it is bound in the link's place, in a mount namespace
  // of the run's own.
  E2eCase unreadableFile =
      E2eCase("IgnoreFileThatCannotBeReadStops")
          .hwinfo(hwinfoLines({sda}))
          .blkid(sdaBlkid)
          .smartctl("")
          .timeLimit(60)
          .out(kStartLines + ignoreError("Input/output error"))
          .status(1)
          .calls(kHwinfoCall);
  if (geteuid() == 0)
    unreadableFile.prefix(": > ignoreDrives.conf && ")
        .wrapper(
            "unshare -m sh -c 'mount --bind /proc/$$/mem ignoreDrives.conf "
            "&& exec \"$@\"' sh");
  else
    unreadableFile.prefix("ln -s /proc/self/mem ignoreDrives.conf && ");
  cases.push_back(unreadableFile);
  return cases;
}

class IgnoreE2eRun : public E2eRun {};

TEST_P(IgnoreE2eRun, LeavesOutWhatTheEntriesProtect) { runCase(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Ignore, IgnoreE2eRun, testing::ValuesIn(ignoreCases()),
                         testing::PrintToStringParamName());

}  // namespace
