// SPDX-License-Identifier: GPL-2.0-or-later
#ifndef KELVARO_LISTING_H_
#define KELVARO_LISTING_H_

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "working_directory.h"

// The rules that read text the program does not control: hwinfo's disk
// lines, the ignore file and blkid's lines. Each line rule cuts what the run
// needs out of one line and decides nothing; the phases in app.cc decide.
// Only readIgnoreFile touches the system, and it stops the run when the
// file is there but cannot be read whole.

/// The device node on an hwinfo disk line: from the third character up to
/// the first blank, tab, CR or LF. None unless that node begins with
/// "/dev/sd".
std::optional<std::string> diskPathFromLine(const std::string& line);

/// The device node on an hwinfo disk line whose node is not a /dev/sd disk,
/// such as "/dev/vda" or "/dev/nvme0n1": a node the run does not report. From
/// the third character, which must begin "/dev/", up to the first blank, tab,
/// CR or LF. None for a /dev/sd disk and for any other line.
std::optional<std::string> otherDiskFromLine(const std::string& line);

/// One line of the ignore file: a disk that must be left out, and the
/// partition-table id it must carry (empty for a disk without one).
struct IgnoreEntry {
  std::string path;
  std::string uuid;
};

/// The entry a line (newline removed) of the ignore file gives: a line that
/// holds "/dev/sd" (or, `withNvme`, "/dev/nvme") and a colon names the UUID
/// after its last colon and the path between the colon before that one (or
/// the line's start) and the last. Other lines give none.
std::optional<IgnoreEntry> ignoreEntryFromLine(const std::string& line,
                                               bool withNvme = false);

/// True for a line (newline removed) that names a disk and yet gives no
/// entry, so that the disk would be read unprotected: it holds "/dev/sd"
/// (or, `withNvme`, "/dev/nvme") but no colon, and its first character that
/// is not a blank or tab is not "#" (such a line is a note).
bool namesDiskWithoutEntry(const std::string& line, bool withNvme = false);

/// Reads a stdio stream one line at a time with getline, keeping one buffer
/// across lines so that a long input does not allocate once per line. Lines
/// of any length are read whole. Tells the end of the input from a failure
/// to read it: a read error, or memory running out for a long line. Does not
/// own the stream.
class LineReader {
 public:
  explicit LineReader(FILE* input) : stream(input) {}
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  /// The next line exactly as read: newline kept (the last line may have
  /// none), NUL bytes kept. Valid until the next call. False at the end of
  /// the input or on a failure.
  bool next(std::string_view& line);
  /// The errno value of the failure that ended reading; 0 while reading
  /// goes on and after a clean end.
  int error() const { return failure; }

 private:
  FILE* stream;
  char* buffer = nullptr;
  std::size_t capacity = 0;
  int failure = 0;
};

/// What the text of an ignore file gives: its entries in file order, or why
/// it cannot be trusted to protect the disks it names.
struct IgnoreFileText {
  std::vector<IgnoreEntry> entries;
  /// Empty, or the error line (without "[ERROR] ") of the first fault in
  /// file order: a NUL byte, which no text file holds (a file saved as
  /// UTF-16 holds many), or a line that names a disk without an entry.
  std::string fault;
};

/// Reads an ignore file's text, with the NVMe lines when `withNvme`. Reading
/// stops at the first fault, or early on a failure, which `reader.error()`
/// then tells.
IgnoreFileText readIgnoreEntries(LineReader& reader, bool withNvme = false);

/// The entries of ignoreDrives.conf in the working directory, read whole and
/// closed again before this returns. None when no directory entry of that
/// name exists. Anything else that keeps the file from being read whole,
/// and a fault in its text, stops the run with an "[ERROR] " line.
std::optional<std::vector<IgnoreEntry>> readIgnoreFile(bool withNvme = false);

/// The partition-table id on a line of blkid's output: the text between
/// PTUUID=" and the next double quote (or the line's end, newline excluded).
/// None when the line holds no PTUUID=".
std::optional<std::string> ptuuidFromLine(const std::string& line);

/// A note for a person on why the id `want`, written in the ignore file for
/// `path`, is not the id `found` that `reporter` gave there (as "blkid
/// reported"). Names the usual near misses: a file saved with CRLF line
/// ends, an id retyped in capitals.
std::string uuidDisagreement(const std::string& path, const std::string& want,
                             const std::string& found,
                             std::string_view reporter);

#endif  // KELVARO_LISTING_H_
