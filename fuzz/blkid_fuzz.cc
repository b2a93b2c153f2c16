// SPDX-License-Identifier: GPL-2.0-or-later
// blkid's output to the partition-table id compared with the ignore file.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_util.h"
#include "listing.h"

// Splits the input into lines and holds each id from ptuuidFromLine against a plain search for the
// tag: same presence, text and end. A mismatch aborts in require.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string tag = "PTUUID=\"";
  for (const std::string& line : outputLines(data, size)) {
    const auto found = ptuuidFromLine(line);
    const std::size_t at = line.find(tag);
    require(found.has_value() == (at != std::string::npos),
            "an id exactly for the lines that hold PTUUID=\"");
    if (!found) continue;
    // The explicit length 3 keeps the NUL in the set; a bare literal would stop before it.
    require(found->find_first_of(std::string("\"\n\0", 3)) == std::string::npos,
            "no quote, newline or NUL in an id");
    const std::size_t start = at + tag.size();
    require(line.compare(start, found->size(), *found) == 0,
            "the id follows the first PTUUID=\"");
    const std::size_t end = start + found->size();
    // For PTUUID="ab", start is 8 and end is 10, the closing quote.
    require(end == line.size() || line[end] == '"' ||
                (line[end] == '\n' && end + 1 == line.size()),
            "the id runs to a quote or the line's end");
  }
  return 0;
}
