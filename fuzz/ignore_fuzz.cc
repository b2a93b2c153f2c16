// SPDX-License-Identifier: GPL-2.0-or-later
// The ignore file's text to the entries the program checks.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "listing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  IgnoreFileText read;
  if (size > 0) {  // fmemopen refuses an empty buffer
    FILE* file = fmemopen(text.data(), text.size(), "r");
    require(file != nullptr, "fmemopen");
    {
      LineReader reader(file);
      read = readIgnoreEntries(reader);
      require(reader.error() == 0, "a file in memory reads whole");
    }
    std::fclose(file);
  }
  const std::vector<IgnoreEntry>& entries = read.entries;

  // A fault is told when, and only when, the text holds a NUL byte or a
  // line that names a disk without a colon and is no "#" note; the first
  // in file order is the one told.
  std::size_t number = 0;
  std::string firstFault;
  for (std::size_t start = 0; start < text.size() && firstFault.empty();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    if (line.find('\0') != std::string::npos)
      firstFault = "NUL byte";
    else if (line.find("/dev/sd") != std::string::npos &&
             line.find(':') == std::string::npos &&
             line[line.find_first_not_of(" \t")] != '#')
      firstFault = " line " + std::to_string(number) + " ";
  }
  require(firstFault.empty() == read.fault.empty(),
          "a fault exactly for a NUL byte or a line without a colon");
  if (!firstFault.empty()) {
    require(read.fault.find(firstFault) != std::string::npos,
            "the first fault is the one told");
    return 0;
  }

  // Every line that holds /dev/sd and a colon, newline removed, gives one
  // entry, in file order; the entry is the line's last two fields.
  std::size_t next = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.find("/dev/sd") == std::string::npos ||
        line.find(':') == std::string::npos)
      continue;
    require(next < entries.size(), "an entry for every line that names one");
    const IgnoreEntry& entry = entries[next++];
    require(entry.path.find_first_of(":\n") == std::string::npos &&
                entry.uuid.find_first_of(":\n") == std::string::npos,
            "no colon or newline in a field");
    const std::string tail = entry.path + ":" + entry.uuid;
    require(line.size() >= tail.size() &&
                line.compare(line.size() - tail.size(), tail.size(), tail) == 0,
            "the fields are the line's end");
    const std::size_t before = line.size() - tail.size();
    require(before == 0 || line[before - 1] == ':',
            "the path starts after a colon or at the line's start");
  }
  require(next == entries.size(), "no entry from any other line");
  return 0;
}
