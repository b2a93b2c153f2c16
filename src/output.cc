#include "output.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
constexpr const char* kErrorTag = "[ERROR] ";
constexpr const char* kNoteTag = "kelvaro: ";
}  // namespace

void checkStandardOutput() {
  if (std::cout) return;
  const int error = errno;
  if (error != EPIPE) {
    std::cerr << kNoteTag << "write error";
    if (error != 0) std::cerr << ": " << std::strerror(error);
    std::cerr << std::endl;
  }
  // _Exit: what is still buffered for standard output must not be written
  // out at exit, after the failure.
  std::_Exit(1);
}

void stopWithError(std::string_view message) {
  printLine(kErrorTag, message);
  std::exit(1);
}

void printNote(std::string_view note) {
  std::cerr << kNoteTag << note << std::endl;
}

std::string visiblyQuoted(std::string_view text) {
  constexpr const char* kHexDigits = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '\t': out += "\\t"; continue;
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
