// SPDX-License-Identifier: GPL-2.0-or-later
#include "output.h"

#include <cerrno>
#include <cstring>

#include "output_file.h"

// Guards what the run writes to standard output or to the file --output names. openOutputFile
// checks the path and makes a file, and commitOutputFile later puts it in place. Both stop the run
// on failure, as checkStandardOutput does once the stream has failed.
void checkStandardOutput() {
  if (std::cout) return;
  stopOnWriteError(errno);
}

void printDocument(std::string_view text) {
  std::cout << text << std::flush;
  checkStandardOutput();
}

namespace {

// The stop of a run whose --output names `path`, in which lies `kind`.
[[noreturn]] void stopOnWhatIsInTheWay(const std::string& path,
                                       const char* kind) {
  stopWithError(visiblyQuotedIfNeeded(path) + " is " + kind +
                ": --output replaces a regular file only, or makes one");
}

}  // namespace

void openOutputFile(const std::string& path) {
  if (const char* kind = kindInTheWay(path)) stopOnWhatIsInTheWay(path, kind);
  const int error = makeOutputFile(path);
  if (error == 0) return;
  if (outputFileUnfinished()) stopOnWriteError(error);
  stopWithNote("cannot make a file beside " + visiblyQuoted(path) + ": " +
               std::strerror(error));
}

void commitOutputFile() {
  if (!outputFileUnfinished()) return;
  // Buffered text may fail only when flushed, so this comes before the check and before the file
  // takes its place.
  std::cout.flush();
  checkStandardOutput();
  // What took the path's place since the start is not replaced either.
  if (const char* kind = kindInTheWay(outputFilePath())) {
    // Copied so that the message does not depend on what discarding does to the stored path.
    const std::string path = outputFilePath();
    discardOutputFile();
    stopOnWhatIsInTheWay(path, kind);
  }
  if (const int error = putOutputFileInPlace()) stopOnWriteError(error);
}

void releaseHeldLines() {
  if (!linesHeld()) return;
  const std::string_view text = heldLines();
  if (!text.empty()) {
    std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
    std::cout.flush();
  }
  // text is a view, so it is not used after this.
  dropHeldLines();
  checkStandardOutput();
}

std::string visiblyQuoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
      continue;
    }
    // Bytes 0x20 to 0x7e pass as they are; a tab (0x09) or either byte of a UTF-8 é (0xc3 0xa9) is
    // escaped.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f) {
      out += c;
      continue;
    }
    appendEscape(out, byte);
  }
  return out + "\"";
}

std::string visiblyQuotedIfNeeded(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // A blank also calls for quotes here, though visiblyQuoted leaves it unescaped; empty text
    // comes back without quotes.
    if (byte <= 0x20 || byte >= 0x7f || c == '"' || c == '\\')
      return visiblyQuoted(text);
  }
  return std::string(text);
}
