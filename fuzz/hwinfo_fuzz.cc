// SPDX-License-Identifier: GPL-2.0-or-later
// hwinfo's output to the disk paths the program takes from it, each of which
// goes to blkid and smartctl as one argument.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_util.h"
#include "listing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  for (const std::string& line : outputLines(data, size)) {
    const auto path = diskPathFromLine(line);
    const bool node = line.size() >= 2 && line.compare(2, 7, "/dev/sd") == 0;
    require(path.has_value() == node,
            "a path exactly for the lines with /dev/sd at the third character");
    if (!path) continue;
    require(
        path->find_first_of(std::string(" \t\r\n\0", 5)) == std::string::npos,
        "no blank, tab, CR, LF or NUL in a path");
    require(path->compare(0, 7, "/dev/sd") == 0 &&
                line.compare(2, path->size(), *path) == 0,
            "the path is the line's text from its third character");
    const std::size_t end = 2 + path->size();
    require(end == line.size() ||
                std::string(" \t\r\n").find(line[end]) != std::string::npos,
            "the path runs to a blank or the line's end");
  }
  return 0;
}
