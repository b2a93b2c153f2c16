// SPDX-License-Identifier: GPL-2.0-or-later
#include "listing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "output.h"
#include "trust.h"

namespace {

// Only these disks are taken stock of; the text also marks the lines of the
// ignore file that name one.
constexpr std::string_view kDiskMarker = "/dev/sd";
// What marks a line of the ignore file that names an NVMe namespace, read
// only when NVMe drives are taken stock of.
constexpr std::string_view kNvmeMarker = "/dev/nvme";

// hwinfo's short listing indents every device node by two blanks. A node
// must stand there whole: text that merely holds "/dev/sd" further on (an
// option-like word, say) must never reach a tool's command line.
constexpr std::size_t kPathStart = 2;
constexpr const char* kLineBlanks = " \t\r\n";

// blkid prints the partition-table id as PTUUID="..."; the id ends at the
// closing quote (36 characters for GPT, 8 hex digits for MBR).
constexpr std::string_view kPtuuidTag = "PTUUID=\"";

// A line of the ignore file that names a disk and holds no colon is a note
// when its first character other than these is this mark; otherwise it
// names a disk it cannot protect.
constexpr const char* kNoteIndent = " \t";
constexpr char kNoteMark = '#';

// The faults of an ignore file's text. A NUL byte makes the file one that
// cannot be read, as an I/O error does, and its line says so in the same
// words; a line without a colon is named by the file, its number and its
// text.
constexpr const char* kCannotRead = "cannot read ";
constexpr const char* kNulFault =
    "it holds a NUL byte, so it is no text file (a file saved as UTF-16 holds "
    "them)";
constexpr const char* kNoColonFault =
    " names a disk but has no colon before a partition-table id: ";

[[noreturn]] void stopReadingIgnoreFile(const char* reason) {
  stopWithError(std::string(kCannotRead) + kIgnoreFileName + ": " + reason);
}

// `text` without the blanks, tabs and CRs at its end.
std::string_view withoutTrailingBlanks(std::string_view text) {
  const std::size_t last = text.find_last_not_of(" \t\r");
  return last == std::string_view::npos ? std::string_view()
                                        : text.substr(0, last + 1);
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) {
             return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
           };
           return lower(x) == lower(y);
         });
}

// Whether an ignore file's line names a disk the run takes stock of.
bool namesADisk(const std::string& line, bool withNvme) {
  return line.find(kDiskMarker) != std::string::npos ||
         (withNvme && line.find(kNvmeMarker) != std::string::npos);
}

}  // namespace

LineReader::~LineReader() { std::free(buffer); }

bool LineReader::next(std::string_view& line) {
  if (failure != 0) return false;
  errno = 0;
  const ssize_t len = getline(&buffer, &capacity, stream);
  if (len >= 0) {
    line = std::string_view(buffer, static_cast<std::size_t>(len));
    return true;
  }
  // Only the end of the input is an end. getline also gives up when it
  // cannot read or cannot grow its buffer, which leaves the end unseen.
  if (std::ferror(stream) || !std::feof(stream))
    failure = errno != 0 ? errno : EIO;
  return false;
}

std::optional<std::string> diskPathFromLine(const std::string& line) {
  if (line.size() < kPathStart ||
      line.compare(kPathStart, kDiskMarker.size(), kDiskMarker) != 0)
    return std::nullopt;
  const std::size_t end = line.find_first_of(kLineBlanks, kPathStart);
  return line.substr(kPathStart, end == std::string::npos ? std::string::npos
                                                          : end - kPathStart);
}

std::optional<std::string> otherDiskFromLine(const std::string& line) {
  constexpr std::string_view kDeviceFolder = "/dev/";
  if (line.size() < kPathStart ||
      line.compare(kPathStart, kDeviceFolder.size(), kDeviceFolder) != 0 ||
      diskPathFromLine(line))
    return std::nullopt;
  const std::size_t end = line.find_first_of(kLineBlanks, kPathStart);
  return line.substr(kPathStart, end == std::string::npos ? std::string::npos
                                                          : end - kPathStart);
}

std::optional<IgnoreEntry> ignoreEntryFromLine(const std::string& line,
                                               bool withNvme) {
  if (!namesADisk(line, withNvme)) return std::nullopt;
  const std::size_t last = line.rfind(':');
  if (last == std::string::npos) return std::nullopt;
  const std::size_t before =
      last == 0 ? std::string::npos : line.rfind(':', last - 1);
  const std::size_t start = before == std::string::npos ? 0 : before + 1;
  return IgnoreEntry{line.substr(start, last - start), line.substr(last + 1)};
}

bool namesDiskWithoutEntry(const std::string& line, bool withNvme) {
  if (!namesADisk(line, withNvme) || line.find(':') != std::string::npos)
    return false;
  const std::size_t first = line.find_first_not_of(kNoteIndent);
  return line[first] != kNoteMark;
}

IgnoreFileText readIgnoreEntries(LineReader& reader, bool withNvme) {
  IgnoreFileText text;
  std::string line;
  std::string_view read;
  for (std::size_t number = 1; reader.next(read); ++number) {
    if (!read.empty() && read.back() == '\n') read.remove_suffix(1);
    line.assign(read);
    if (line.find('\0') != std::string::npos) {
      text.fault =
          std::string(kCannotRead) + kIgnoreFileName + ": " + kNulFault;
      return text;
    }
    if (namesDiskWithoutEntry(line, withNvme)) {
      text.fault = std::string(kIgnoreFileName) + " line " +
                   std::to_string(number) + kNoColonFault + visiblyQuoted(line);
      return text;
    }
    if (auto entry = ignoreEntryFromLine(line, withNvme))
      text.entries.push_back(std::move(*entry));
  }
  return text;
}

// A file that exists but cannot be read whole stops the run, since the disks
// it names would then be read like any other. Opening does not wait (a FIFO
// would block until a writer came), and only a regular file is read.
std::optional<std::vector<IgnoreEntry>> readIgnoreFile(bool withNvme) {
  WayToFile way = openToRead(kIgnoreFileName);
  if (way.fd == -1) {
    struct stat link;
    if (way.error != ENOENT) stopReadingIgnoreFile(std::strerror(way.error));
    if (lstat(kIgnoreFileName, &link) == -1 && errno == ENOENT)
      return std::nullopt;
    stopReadingIgnoreFile("a symbolic link to nothing");
  }
  const char* problem = nullptr;
  if (S_ISDIR(way.status.st_mode))
    problem = std::strerror(EISDIR);
  else if (!S_ISREG(way.status.st_mode))
    problem = "not a regular file";
  if (!problem) requireTrustedFile(kIgnoreFileName, way);
  FILE* file = problem ? nullptr : fdopen(way.fd, "r");
  if (!file) {
    if (!problem) problem = std::strerror(errno);
    close(way.fd);
    stopReadingIgnoreFile(problem);
  }
  int error;
  IgnoreFileText text;
  {
    LineReader reader(file);
    text = readIgnoreEntries(reader, withNvme);
    error = reader.error();
  }
  std::fclose(file);
  if (error != 0) stopReadingIgnoreFile(std::strerror(error));
  if (!text.fault.empty()) stopWithError(text.fault);
  return std::move(text.entries);
}

std::optional<std::string> ptuuidFromLine(const std::string& line) {
  const std::size_t tag = line.find(kPtuuidTag);
  if (tag == std::string::npos) return std::nullopt;
  const std::size_t start = tag + kPtuuidTag.size();
  std::size_t end = line.find('"', start);
  if (end == std::string::npos) {
    end = line.size();
    if (end > start && line[end - 1] == '\n') --end;
  }
  return line.substr(start, end - start);
}

std::string uuidDisagreement(const std::string& path, const std::string& want,
                             const std::string& found,
                             std::string_view reporter) {
  std::string note = std::string(kIgnoreFileName) + " expects " +
                     visiblyQuoted(want) + " for " +
                     visiblyQuotedIfNeeded(path) + ", but " +
                     std::string(reporter) + " " + visiblyQuoted(found);
  const std::string_view wantTrimmed = withoutTrailingBlanks(want);
  const std::string_view foundTrimmed = withoutTrailingBlanks(found);
  const bool trailing =
      wantTrimmed.size() != want.size() || foundTrimmed.size() != found.size();
  if (trailing && wantTrimmed == foundTrimmed)
    return note + "; they differ only by a trailing CR or blank";
  if (!equalIgnoringCase(wantTrimmed, foundTrimmed)) return note;
  return note + (trailing ? "; they differ only by letter case and a "
                            "trailing CR or blank"
                          : "; they differ only by letter case");
}
