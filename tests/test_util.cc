// SPDX-License-Identifier: GPL-2.0-or-later
#include "test_util.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

// The tests make their working directories, stand-ins and ignore files as
// root makes them with the usual umask, whatever the caller's: run as root,
// the program refuses a tool or an ignore file that its group or others
// may write.
[[maybe_unused]] const mode_t kCallersUmask = umask(022);

}  // namespace

std::vector<std::string> readAll(const std::string& commandLine) {
  std::vector<std::string> lines;
  FILE* pipe = popen(commandLine.c_str(), "re");
  if (!pipe) return lines;
  char* buffer = nullptr;
  std::size_t capacity = 0;
  ssize_t length;
  while ((length = getline(&buffer, &capacity, pipe)) >= 0)
    lines.emplace_back(buffer, static_cast<std::size_t>(length));
  std::free(buffer);
  pclose(pipe);
  return lines;
}

std::string shellQuote(const std::string& text) {
  std::string word = "'";
  for (const char c : text) {
    if (c == '\'')
      word += "'\\''";
    else
      word += c;
  }
  return word + "'";
}

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

const std::vector<std::string> kRecordedSdDisks = {
    "/dev/sdy",  "/dev/sdf", "/dev/sdab", "/dev/sdo",  "/dev/sdw", "/dev/sdd",
    "/dev/sdm",  "/dev/sdu", "/dev/sdb",  "/dev/sdk",  "/dev/sds", "/dev/sdi",
    "/dev/sdq",  "/dev/sdz", "/dev/sdg",  "/dev/sdac", "/dev/sdx", "/dev/sde",
    "/dev/sdaa", "/dev/sdn", "/dev/sdv",  "/dev/sdc",  "/dev/sdl", "/dev/sdt",
    "/dev/sda",  "/dev/sdj", "/dev/sdr",  "/dev/sdh",  "/dev/sdp", "/dev/sdad"};

std::string fixture(const std::string& name) {
  return std::string(KELVARO_FIXTURES) + "/" + name;
}

#ifdef KELVARO_SPINUP
namespace {
void replaceAll(std::string& text, const std::string& from,
                const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}
}  // namespace
#endif

std::string forEdition(std::string text) {
#ifdef KELVARO_SPINUP
  replaceAll(text, "\nPowerCycle:   ", "\nSpinUpCount:   ");
  replaceAll(text, "\nPowerCycle |", "\nSpinUpCount |");
  // The spin-up edition keeps the capacity as text, so a disk whose output
  // has none shows an empty capacity rather than 0.
  replaceAll(text, "\nCapacity:      0\n", "\nCapacity:      \n");
#endif
  return text;
}

std::vector<std::string> anyOfTheseValues(const std::string& line) {
  // Each value follows an ASCII record separator; the line ends in a
  // newline.
  constexpr char kSeparator = '\x1e';
  std::vector<std::string> values;
  if (line.empty() || line[0] != kSeparator) return values;
  const std::string text = line.substr(0, line.find_last_not_of('\n') + 1);
  for (std::size_t at = 0; at != std::string::npos;) {
    const std::size_t next = text.find(kSeparator, at + 1);
    values.push_back(text.substr(
        at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
    at = next;
  }
  return values;
}
