#include "app.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "command.h"
#include "output.h"
#include "smart.h"

namespace {

constexpr const char* kIgnoreFileName = "ignoreDrives.conf";
constexpr const char* kHwinfo = "./hwinfo";
constexpr const char* kHwinfoOptions = " --short --disk";
constexpr const char* kBlkid = "./blkid";

// Only these disks are taken stock of; the text also marks the lines of the
// ignore file that name one.
constexpr std::string_view kDiskMarker = "/dev/sd";

// hwinfo's short listing indents every device node by two blanks. A node
// must stand there whole: text that merely holds "/dev/sd" further on (an
// option-like word, say) must never reach a tool's command line.
constexpr std::size_t kPathStart = 2;
constexpr const char* kLineBlanks = " \t\r\n";

// blkid prints the partition-table id as PTUUID="..."; the id ends at the
// closing quote (36 characters for GPT, 8 hex digits for MBR).
constexpr std::string_view kPtuuidTag = "PTUUID=\"";

constexpr const char* kUuidError =
    "[ERROR] different uuid found than in ignore file:";

constexpr const char* kOpeningRule = "------------DRIVES---------------";
constexpr const char* kClosingRule = "---------------------------------";

[[noreturn]] void stopReadingIgnoreFile(const char* reason) {
  stopWithError(std::string("cannot read ") + kIgnoreFileName + ": " + reason);
}

// The entries of the ignore file. No directory entry of that name means no
// entries; anything else that keeps the file from being read whole stops the
// run, since the disks it names would then be read like any other. Opening
// does not wait (a FIFO would block until a writer came), and only a regular
// file is read.
std::vector<IgnoreEntry> readIgnoreFile() {
  const int fd = open(kIgnoreFileName, O_RDONLY | O_NONBLOCK | O_NOCTTY |
                                           O_CLOEXEC);
  if (fd == -1) {
    const int error = errno;
    struct stat link;
    if (error != ENOENT) stopReadingIgnoreFile(std::strerror(error));
    if (lstat(kIgnoreFileName, &link) == -1 && errno == ENOENT) return {};
    stopReadingIgnoreFile("a symbolic link to nothing");
  }
  struct stat status;
  const char* problem = nullptr;
  if (fstat(fd, &status) == -1)
    problem = std::strerror(errno);
  else if (S_ISDIR(status.st_mode))
    problem = std::strerror(EISDIR);
  else if (!S_ISREG(status.st_mode))
    problem = "not a regular file";
  FILE* file = problem ? nullptr : fdopen(fd, "r");
  if (!file) {
    if (!problem) problem = std::strerror(errno);
    close(fd);
    stopReadingIgnoreFile(problem);
  }
  int error;
  std::vector<IgnoreEntry> entries;
  {
    LineReader reader(file);
    entries = readIgnoreEntries(reader);
    error = reader.error();
  }
  std::fclose(file);
  if (error != 0) stopReadingIgnoreFile(std::strerror(error));
  return entries;
}

// The partition-table id blkid reports for `path`, empty when none.
std::string readPtuuid(const std::string& path) {
  std::string uuid;
  runTool(kBlkid, " " + shellQuote(path), [&uuid](const std::string& line) {
    if (auto found = ptuuidFromLine(line)) uuid = std::move(*found);
  });
  return uuid;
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
             return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a')
                                         : c;
           };
           return lower(x) == lower(y);
         });
}

// Says on standard error which two ids disagreed, so that a run whose
// output went to a file still shows why it stopped, and names the usual
// near misses: a file saved with CRLF line ends, or an id retyped in
// capitals.
void explainUuidDisagreement(const std::string& path, const std::string& want,
                             const std::string& found) {
  std::string note = std::string(kIgnoreFileName) + " expects " +
                     visiblyQuoted(want) + " for " + path + ", but blkid reported " +
                     visiblyQuoted(found);
  const std::string_view wantTrimmed = withoutTrailingBlanks(want);
  const std::string_view foundTrimmed = withoutTrailingBlanks(found);
  const bool trailing = wantTrimmed.size() != want.size() ||
                        foundTrimmed.size() != found.size();
  if (trailing && wantTrimmed == foundTrimmed)
    note += "; they differ only by a trailing CR or blank";
  else if (equalIgnoringCase(wantTrimmed, foundTrimmed))
    note += trailing ? "; they differ only by letter case and a trailing CR "
                       "or blank"
                     : "; they differ only by letter case";
  printNote(note);
}

}  // namespace

App::App() { printLine("created app"); }

void App::app_logic() {
  printLine("app logic");
  searchDrives(driveList);
  filterIgnoredDrives(driveList);
  addSMARTData(driveList);
  printDrives(driveList);
}

void App::searchDrives(std::list<Drive>& drives) {
  printLine("search drives ...");
  // A listing cut short would leave disks out of the report unseen, so
  // runTool stops the run on a read error.
  runTool(kHwinfo, kHwinfoOptions, [&drives](const std::string& line) {
    if (auto path = diskPathFromLine(line)) drives.emplace_back(*path);
  });
}

void App::filterIgnoredDrives(std::list<Drive>& drives) {
  const std::vector<IgnoreEntry> entries = readIgnoreFile();
  for (const IgnoreEntry& entry : entries) {
    for (auto it = drives.begin(); it != drives.end();) {
      if (it->getPath() != entry.path) {
        ++it;
        continue;
      }
      const std::string found = readPtuuid(it->getPath());
      if (found != entry.uuid) {
        explainUuidDisagreement(it->getPath(), entry.uuid, found);
        printLine(kUuidError, it->getPath());
        std::exit(1);
      }
      it = drives.erase(it);
    }
  }
}

void App::addSMARTData(std::list<Drive>& drives) {
  for (Drive& drive : drives) {
    SMART::readSMARTData(drive);
    drive.setDriveSMARTData(
        SMART::modelFamily, SMART::modelName, SMART::serial, SMART::capacity,
        SMART::errorCount, SMART::powerOnHours,
        SMART::KELVARO_COUNTER_NAME(powerCycle, spinUpCount));
  }
}

void App::printDrives(const std::list<Drive>& drives) {
  printLine(kOpeningRule);
  for (const Drive& drive : drives) {
    printLine("Path:          ", drive.getPath());
    printLine("ModelFamily:   ", drive.getModelFamily());
    printLine("ModelName:     ", drive.getModelName());
    printLine("Capacity:      ", drive.getCapacity());
    printLine("Serial:        ", drive.getSerial());
    printLine("PowerOnHours:  ", drive.getPowerOnHours());
    printLine(edition::kCounterLabel,
              drive.KELVARO_COUNTER_NAME(getPowerCycles, getSpinUpCount)());
    printLine("ErrorCount:    ", drive.getErrorCount());
    printLine();
  }
  printLine(kClosingRule);
}

int runTool(const char* tool, const std::string& arguments,
            const std::function<void(const std::string&)>& takeLine) {
  const std::string problem = toolProblem(tool);
  if (!problem.empty()) {
    stopWithError(std::string("the working directory lacks ") + tool + " (" +
                  problem + "): make one with kelvaro-setup");
  }
  Command command(tool + arguments);
  if (!command.started()) std::exit(1);  // no pipe or no child: stop
  std::string line;
  while (command.readLine(line)) takeLine(line);
  const int error = command.readError();
  const int status = command.close();
  if (error != 0) {
    stopWithError(std::string("cannot read the output of ") + tool + ": " +
                  std::strerror(error));
  }
  return status;
}

std::optional<std::string> diskPathFromLine(const std::string& line) {
  if (line.size() < kPathStart ||
      line.compare(kPathStart, kDiskMarker.size(), kDiskMarker) != 0)
    return std::nullopt;
  const std::size_t end = line.find_first_of(kLineBlanks, kPathStart);
  return line.substr(kPathStart, end == std::string::npos
                                     ? std::string::npos
                                     : end - kPathStart);
}

std::optional<IgnoreEntry> ignoreEntryFromLine(const std::string& line) {
  if (line.find(kDiskMarker) == std::string::npos) return std::nullopt;
  const std::size_t last = line.rfind(':');
  if (last == std::string::npos) return std::nullopt;
  const std::size_t before = last == 0 ? std::string::npos
                                       : line.rfind(':', last - 1);
  const std::size_t start = before == std::string::npos ? 0 : before + 1;
  return IgnoreEntry{line.substr(start, last - start), line.substr(last + 1)};
}

std::vector<IgnoreEntry> readIgnoreEntries(LineReader& reader) {
  std::vector<IgnoreEntry> entries;
  std::string line;
  std::string_view read;
  while (reader.next(read)) {
    if (!read.empty() && read.back() == '\n') read.remove_suffix(1);
    line.assign(read);
    if (auto entry = ignoreEntryFromLine(line))
      entries.push_back(std::move(*entry));
  }
  return entries;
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
