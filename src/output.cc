// SPDX-License-Identifier: GPL-2.0-or-later
#include "output.h"

#include <cerrno>
#include <cstring>

#include "output_file.h"

void checkStandardOutput() {
  if (std::cout) return;
  stopOnWriteError(errno);
}

void printDocument(std::string_view text) {
  std::cout << text << std::flush;
  checkStandardOutput();
}

void openOutputFile(const std::string& path) {
  const int error = makeOutputFile(path);
  if (error == 0) return;
  if (outputFileUnfinished()) stopOnWriteError(error);
  stopWithNote("cannot make a file beside " + visiblyQuoted(path) + ": " +
               std::strerror(error));
}

void commitOutputFile() {
  if (!outputFileUnfinished()) return;
  std::cout.flush();
  checkStandardOutput();
  if (const int error = putOutputFileInPlace()) stopOnWriteError(error);
}

void releaseHeldLines() {
  if (!linesHeld()) return;
  const std::string_view text = heldLines();
  if (!text.empty()) {
    std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
    std::cout.flush();
  }
  dropHeldLines();
  checkStandardOutput();
}

std::string visiblyQuoted(std::string_view text) {
  constexpr const char* kHexDigits = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\t':
        out += "\\t";
        continue;
    }
    if (byte >= 0x20 && byte < 0x7f) {
      out += c;
      continue;
    }
    out += "\\x";
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 0xf];
  }
  return out + "\"";
}

std::string visiblyQuotedIfNeeded(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f || c == '"' || c == '\\')
      return visiblyQuoted(text);
  }
  return std::string(text);
}
