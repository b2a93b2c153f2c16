// hwinfo's output to the disk paths the program takes from it, and each path
// to the word that goes into the blkid and smartctl command lines.

#include <cstddef>
#include <cstdint>
#include <string>

#include "listing.h"
#include "command.h"
#include "fuzz_util.h"

namespace {

// What the shell makes of `word`: '...' quotes anything but a quote, and a
// backslash outside quotes takes the next character as it is. False when the
// word holds anything else unquoted, which the shell would interpret.
bool shellWordText(const std::string& word, std::string& text) {
  text.clear();
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (word[i] == '\\' && i + 1 < word.size()) {
      text += word[++i];
      continue;
    }
    if (word[i] != '\'') return false;
    const std::size_t close = word.find('\'', i + 1);
    if (close == std::string::npos) return false;
    text.append(word, i + 1, close - i - 1);
    i = close;
  }
  return true;
}

}  // namespace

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
    std::string text;
    require(shellWordText(shellQuote(*path), text) && text == *path,
            "the shell sees the path as one unchanged word");
  }
  return 0;
}
