// SPDX-License-Identifier: GPL-2.0-or-later
#include "fuzz_util.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "line_buffer.h"

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

namespace {

// The split as a reader of the tool's output would expect it.
std::vector<std::string> plainSplit(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    const std::size_t length =
        newline == std::string_view::npos ? text.size() : newline + 1;
    const std::string_view whole = text.substr(0, length);
    lines.emplace_back(whole.substr(0, whole.find('\0')));
    text.remove_prefix(length);
  }
  return lines;
}

}  // namespace

std::vector<std::string> outputLines(const std::uint8_t* data,
                                     std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  // The bytes arrive in pieces of varying size, as a pipe hands them out;
  // the lines must not depend on where the pieces end.
  LineBuffer buffer;
  std::size_t at = 0;
  std::string_view line;
  for (std::size_t piece = 1;; piece = piece % 7 + 1) {
    while (buffer.nextLine(line)) lines.emplace_back(line);
    if (buffer.atEnd()) break;
    require(buffer.makeRoom(), "room for the next piece");
    const std::size_t count = std::min({piece, size - at, buffer.room()});
    std::memcpy(buffer.space(), text.data() + at, count);
    buffer.added(count);
    at += count;
  }
  require(lines == plainSplit(text), "lines split as printed");
  return lines;
}

bool controlBytesFrom(std::string_view text, std::string_view source) {
  for (const char c : text) {
    const bool control = static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    if (control && source.find(c) == std::string_view::npos) return false;
  }
  return true;
}
