// SPDX-License-Identifier: GPL-2.0-or-later
#include "listing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

#include "output.h"
#include "test_util.h"

// Checks line parsers for three kinds of text: a hwinfo disk listing, the ignoreDrives.conf file
// and blkid output, plus the notes built when an ignore entry cannot be used or an id disagrees.
// Nearly every test is a table: a row holds an input and the expected result, a loop feeds the
// input to the parser, and a failure prints the row's line or name. Where a parser returns an
// optional, its presence is compared before its value is read. One test runs a recorded listing
// through the same parser as the first table, and another reads whole in-memory files through a
// LineReader. The tests share no mutable state, so their order does not matter.
TEST(DiskPathFromLine, KeepsTheWholeDeviceNode) {
  // The rows pin both ends of the word: it starts at index 2 and stops at a space, tab, CR, LF or
  // the end of the line. The prefix alone is enough, so "  /dev/sd" yields "/dev/sd", while
  // "/dev/SDA" fails because case counts.
  const struct {
    const char* line;
    bool disk;
    // Compared only when the parser returns a path; rows with disk false leave it empty as filler.
    const char* path;
  } cases[] = {
      {"  /dev/sda             Lab AHCI1 Port 0\n", true, "/dev/sda"},
      {"  /dev/sdaa            QEMU HARDDISK\n", true, "/dev/sdaa"},
      {"  /dev/sdab            QEMU HARDDISK\n", true, "/dev/sdab"},
      {"  /dev/sdc\n", true, "/dev/sdc"},
      {"  /dev/sdc", true, "/dev/sdc"},
      {"  /dev/sdc\r\n", true, "/dev/sdc"},
      {"  /dev/sdc\tx\n", true, "/dev/sdc"},
      // The node must stand at the third character: anything else that
      // holds /dev/sd would hand the tools a word that is no disk.
      {"/dev/sdc\n", false, ""},
      {"   /dev/sdc\n", false, ""},
      {"  -rf /dev/sda\n", false, ""},
      {"  x/dev/sda\n", false, ""},
      {"  /dev/s\n", false, ""},
      {" /dev/sda\n", false, ""},
      {"\n", false, ""},
      {"", false, ""},
      {"  /dev/sd\n", true, "/dev/sd"},
      {"  /dev/nvme0n1         Red Hat QEMU NVM Express Controller\n", false,
       ""},
      {"  /dev/vda             Disk\n", false, ""},
      {"                       QEMU USB Attached SCSI HBA\n", false, ""},
      {"disk:\n", false, ""},
      {"  /dev/SDA  upper case\n", false, ""},
  };
  for (const auto& c : cases) {
    const auto path = diskPathFromLine(c.line);
    EXPECT_EQ(c.disk, path.has_value()) << c.line;
    // The check above does not stop the test on a mismatch, so this guard keeps an empty optional
    // from being dereferenced.
    if (path) {
      EXPECT_EQ(c.path, *path) << c.line;
    }
  }
}

TEST(DiskPathFromLine, RealListingGivesEverySdDiskInOrder) {
  std::vector<std::string> paths;
  // readAll runs a shell command and returns the output lines with their newlines still on, so the
  // parser meets line ends as in the table above.
  for (const std::string& line :
       readAll("cat '" + fixture("hwinfo-short-disk.txt") + "'")) {
    if (auto path = diskPathFromLine(line)) paths.push_back(*path);
  }
  // Comparing whole vectors makes a missed, extra or reordered disk fail; the expected list has to
  // change together with the recorded listing.
  EXPECT_EQ(kRecordedSdDisks, paths);
}

// The disks the run does not report: every other node hwinfo lists, and
// nothing that is not a node.
TEST(OtherDiskFromLine, GivesOnlyNodesThatAreNotSdDisks) {
  const struct {
    const char* line;
    // nullopt covers two cases: an sd disk, which diskPathFromLine handles, and a line with no
    // node at index 2. Comparing optionals checks presence and value at once.
    std::optional<std::string> node;
  } cases[] = {
      {"  /dev/vda             Disk\n", "/dev/vda"},
      {"  /dev/nvme0n1         Red Hat QEMU NVM Express Controller",
       "/dev/nvme0n1"},
      {"  /dev/mmcblk0\r\n", "/dev/mmcblk0"},
      {"  /dev/sdb             Lab AHCI1 Port 1", std::nullopt},
      {"disk:", std::nullopt},
      {"/dev/vda Disk", std::nullopt},
      {"  dev/vda", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.node, otherDiskFromLine(c.line)) << c.line;
}

TEST(IgnoreEntryFromLine, SplitsAtTheLastTwoColons) {
  // The last colon starts the uuid and the one before it starts the path: "a:b:/dev/sdb:id" gives
  // "/dev/sdb" and "id", dropping "a:b". With a single colon the path begins at the line's start.
  // The line must hold "/dev/sd", but not necessarily in the path: "/dev/sdb::id" is an entry with
  // an empty path. Nothing is trimmed, so blanks and a CR stay in the parts.
  const struct {
    const char* line;
    bool entry;
    const char* path;
    const char* uuid;
  } cases[] = {
      {"/dev/sdb:2d0807b6-bc93-4386-b381-6fc7d9cb75ba", true, "/dev/sdb",
       "2d0807b6-bc93-4386-b381-6fc7d9cb75ba"},
      {"host:/dev/sdb:1a2b3c4d", true, "/dev/sdb", "1a2b3c4d"},
      {"a:b:/dev/sdb:id", true, "/dev/sdb", "id"},
      {"/dev/sdb:", true, "/dev/sdb", ""},
      {":/dev/sdb", true, "", "/dev/sdb"},
      {"/dev/sdb::id", true, "", "id"},
      {"/dev/sdb:id\r", true, "/dev/sdb", "id\r"},
      {"/dev/sda : id", true, "/dev/sda ", " id"},
      {"# /dev/sda:id", true, "# /dev/sda", "id"},
      {"/dev/sdb", false, "", ""},
      {"note: no disk here", false, "", ""},
      {"", false, "", ""},
      {"/dev/nvme0n1:id", false, "", ""},
  };
  for (const auto& c : cases) {
    const auto entry = ignoreEntryFromLine(c.line);
    EXPECT_EQ(c.entry, entry.has_value()) << c.line;
    if (!entry) continue;
    EXPECT_EQ(c.path, entry->path) << c.line;
    EXPECT_EQ(c.uuid, entry->uuid) << c.line;
  }
}

// A line that names a disk protects it only as an entry; a note may name a
// disk when it says so with a "#" first.
TEST(NamesDiskWithoutEntry, OnlyALineThatNamesADiskAndCannotProtectIt) {
  const struct {
    const char* line;
    // True when the line holds "/dev/sd", has no colon, and its first character after spaces and
    // tabs is not "#". A CR or a byte-order mark is not skipped, so a "#" behind one does not make
    // the line a note.
    bool unprotected;
  } cases[] = {
      {"/dev/sdb", true},
      {"/dev/sdb 1a2b3c4d", true},
      {"/dev/sdb=1a2b3c4d", true},
      {"  /dev/sdb", true},
      {"disk /dev/sdb # the system disk", true},
      {"\xef\xbb\xbf# /dev/sda", true},  // the byte-order mark comes first
      {"\r# /dev/sda", true},
      {"# /dev/sda is the system disk", false},
      {" \t # /dev/sda is the system disk", false},
      {"#/dev/sda", false},
      {"/dev/sdb:", false},
      {"# /dev/sda:1a2b3c4d", false},
      {"/dev/sdb\xff", true},
      {"/dev/s", false},
      {"no disk here", false},
      {"", false},
      {" \t", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.unprotected, namesDiskWithoutEntry(c.line))
        << visiblyQuoted(c.line);
}

// An NVMe namespace is named in the ignore file under the same rules as an
// sd disk, and only when NVMe drives are taken stock of.
TEST(IgnoreEntryFromLine, NvmeLinesCountOnlyWithNvme) {
  const struct {
    const char* line;
    bool entry;  // with NVMe drives; never without
    const char* path;
    bool unprotected;  // with NVMe drives; never without
  } cases[] = {
      {"/dev/nvme0n1:id", true, "/dev/nvme0n1", false},
      {"host:/dev/nvme1n2:id", true, "/dev/nvme1n2", false},
      {"/dev/nvme0n1", false, "", true},
      {"# /dev/nvme0n1 is the system disk", false, "", false},
      {"/dev/nvm:id", false, "", false},
  };
  for (const auto& c : cases) {
    const auto entry = ignoreEntryFromLine(c.line, true);
    EXPECT_EQ(c.entry, entry.has_value()) << c.line;
    if (entry) {
      EXPECT_EQ(c.path, entry->path) << c.line;
    }
    EXPECT_EQ(c.unprotected, namesDiskWithoutEntry(c.line, true)) << c.line;
    EXPECT_FALSE(ignoreEntryFromLine(c.line, false)) << c.line;
    EXPECT_FALSE(namesDiskWithoutEntry(c.line, false)) << c.line;
  }
  // An sd line is an entry either way.
  EXPECT_TRUE(ignoreEntryFromLine("/dev/sda:id", true));
}

TEST(ReadIgnoreEntries, ReadsEveryLineInFileOrderUntilAFault) {
  // This fault carries no line number, unlike the missing-colon one, whose text below is joined
  // between the number and the quoted line.
  const std::string nul =
      "cannot read ignoreDrives.conf: it holds a NUL byte, so it is no text "
      "file (a file saved as UTF-16 holds them)";
  const std::string noColon =
      " names a disk but has no colon before a partition-table id: ";
  // "/dev/sda:1a2b3c4d\n" as UTF-16LE with its byte-order mark.
  std::string utf16 = "\xff\xfe";
  // Each ASCII character becomes its own byte followed by a zero byte. The zeros split "/dev/sd"
  // apart, so the line would not be seen to name a disk; only the NUL check can catch such a file.
  for (const char c : std::string("/dev/sda:1a2b3c4d\n")) {
    utf16 += c;
    utf16 += '\0';
  }
  const struct {
    const char* name;
    // A std::string with an explicit length, since a plain literal would end at its first NUL:
    // "/dev/sdb:a\0b\n" is 8 + 5 = 13 bytes.
    std::string text;
    std::vector<std::pair<std::string, std::string>> entries;
    std::string fault;
  } cases[] = {
      {"empty file", "", {}, ""},
      {"two entries",
       "/dev/sdb:x\n/dev/sda:y\n",
       {{"/dev/sdb", "x"}, {"/dev/sda", "y"}},
       ""},
      {"last line unterminated",
       "/dev/sdb:x\n/dev/sda:y",
       {{"/dev/sdb", "x"}, {"/dev/sda", "y"}},
       ""},
      {"CRLF stays in the uuid", "/dev/sdb:x\r\n", {{"/dev/sdb", "x\r"}}, ""},
      {"blank lines and notes skipped",
       "\n# kept disks\n\n  # /dev/sda is the system disk\n/dev/sdc:\n",
       {{"/dev/sdc", ""}},
       ""},
      {"a note with a colon is an entry",
       "# /dev/sda:x\n",
       {{"# /dev/sda", "x"}},
       ""},
      {"NUL byte", std::string("/dev/sdb:a\0b\n", 13), {}, nul},
      {"NUL byte in a line that names no disk",
       std::string("/dev/sdb:x\nnote\0\n", 17),
       {},
       nul},
      {"UTF-16 with a byte-order mark", utf16, {}, nul},
      {"no colon, numbered from 1",
       "Disks:\n/dev/sda:x\n/dev/sdb 1a2b3c4d\n",
       {},
       "ignoreDrives.conf line 3" + noColon + "\"/dev/sdb 1a2b3c4d\""},
      {"no colon, CR shown",
       "/dev/sdb\r\n",
       {},
       "ignoreDrives.conf line 1" + noColon + "\"/dev/sdb\\r\""},
      {"the first fault is the one told",
       std::string("/dev/sdb=x\n\0\n/dev/sdc\n", 22),
       {},
       "ignoreDrives.conf line 1" + noColon + "\"/dev/sdb=x\""},
  };
  for (const auto& c : cases) {
    // A writable copy, because the rows are const and fmemopen takes a non-const buffer. It must
    // outlive the stream, which reads straight from it; size() leaves out the string's own
    // terminator, which would otherwise count as a NUL byte.
    std::string text = c.text;
    // fmemopen refuses an empty buffer; /dev/null reads as an empty file.
    FILE* file = text.empty() ? std::fopen("/dev/null", "r")
                              : fmemopen(text.data(), text.size(), "r");
    ASSERT_NE(nullptr, file) << c.name;
    std::vector<std::pair<std::string, std::string>> entries;
    IgnoreFileText read;
    {
      // The block destroys the reader before the stream is closed, while the result, declared
      // outside, lives on. error() stays 0 even for rows with a fault: bad text is not a read
      // error.
      LineReader reader(file);
      read = readIgnoreEntries(reader);
      EXPECT_EQ(0, reader.error()) << c.name;
    }
    std::fclose(file);
    EXPECT_EQ(c.fault, read.fault) << c.name;
    // Comes after fclose, so rows with a fault close their stream too.
    if (!read.fault.empty()) continue;
    for (const IgnoreEntry& entry : read.entries)
      entries.emplace_back(entry.path, entry.uuid);
    EXPECT_EQ(c.entries, entries) << c.name;
  }
}

TEST(PtuuidFromLine, TakesTheQuotedId) {
  // The id runs from after PTUUID=" to the next quote, the newline or the end of the line, so a
  // missing closing quote is tolerated. An empty id still counts as found, unlike a line without
  // the key. PARTUUID does not contain the letters PTUUID in a row, so a partition's id is not
  // mistaken for the table's.
  const struct {
    const char* line;
    bool found;
    const char* uuid;
  } cases[] = {
      {"/dev/sda: PTUUID=\"2d0807b6-bc93-4386-b381-6fc7d9cb75ba\" "
       "PTTYPE=\"gpt\"\n",
       true, "2d0807b6-bc93-4386-b381-6fc7d9cb75ba"},
      {"/dev/sdaa: PTUUID=\"5bdc5f93-b9bd-4990-985f-edfc54b9e743\" "
       "PTTYPE=\"gpt\"\n",
       true, "5bdc5f93-b9bd-4990-985f-edfc54b9e743"},
      {"/dev/sdg: PTUUID=\"1a2b3c4d\" PTTYPE=\"dos\"\n", true, "1a2b3c4d"},
      {"/dev/sdg: PTUUID=\"\"\n", true, ""},
      {"/dev/sdg: PTUUID=\"1a2b\n", true, "1a2b"},
      {"/dev/sdg: PTUUID=\"1a2b", true, "1a2b"},
      {"PTUUID=\"", true, ""},
      {"/dev/sdh: LABEL=\"WHOLEDISK\" UUID=\"0a1b2c3d-4e5f-4a6b-8c7d-"
       "9e0f1a2b3c4d\" BLOCK_SIZE=\"4096\" TYPE=\"ext4\"\n",
       false, ""},
      {"/dev/sdf1: PARTUUID=\"5e1f\"\n", false, ""},
      {"PTUUID 1a2b3c4d\n", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    const auto uuid = ptuuidFromLine(c.line);
    EXPECT_EQ(c.found, uuid.has_value()) << c.line;
    if (uuid) {
      EXPECT_EQ(c.uuid, *uuid) << c.line;
    }
  }
}

// The note names the near miss only when the two ids differ by nothing else:
// a trailing CR or blank (a file saved with CRLF line ends), letter case (an
// id retyped in capitals), or both.
TEST(UuidDisagreement, NamesTheNearMissOnlyWhenThatIsAllThatDiffers) {
  const std::string found = "2d0807b6-bc93-4386-b381-6fc7d9cb75ba";
  const std::string upper = "2D0807B6-BC93-4386-B381-6FC7D9CB75BA";
  const std::string start = "ignoreDrives.conf expects ";
  const struct {
    const char* name;
    std::string want;
    std::string found;
    std::string note;
  } cases[] = {
      {"another id", "1a2b3c4d", found,
       start + "\"1a2b3c4d\" for /dev/sda, but blkid reported \"" + found +
           "\""},
      {"trailing CR", found + "\r", found,
       start + "\"" + found + "\\r\" for /dev/sda, but blkid reported \"" +
           found + "\"; they differ only by a trailing CR or blank"},
      {"trailing blank", found + " ", found,
       start + "\"" + found + " \" for /dev/sda, but blkid reported \"" +
           found + "\"; they differ only by a trailing CR or blank"},
      {"letter case", upper, found,
       start + "\"" + upper + "\" for /dev/sda, but blkid reported \"" + found +
           "\"; they differ only by letter case"},
      {"letter case and CR", upper + "\r", found,
       start + "\"" + upper + "\\r\" for /dev/sda, but blkid reported \"" +
           found +
           "\"; they differ only by letter case and a trailing CR or blank"},
      {"blkid found none", found, "",
       start + "\"" + found + "\" for /dev/sda, but blkid reported \"\""},
      {"only blanks against none", " \r", "",
       start + "\" \\r\" for /dev/sda, but blkid reported \"\"; they differ "
               "only by a trailing CR or blank"},
      {"CR and another id", "1a2b3c4d\r", found,
       start + "\"1a2b3c4d\\r\" for /dev/sda, but blkid reported \"" + found +
           "\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.note,
              uuidDisagreement("/dev/sda", c.want, c.found, "blkid reported"))
        << c.name;
}
