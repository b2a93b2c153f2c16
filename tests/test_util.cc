#include "test_util.h"

#include <fstream>

#include "command.h"

std::vector<std::string> readAll(const std::string& commandLine) {
  Command command(commandLine);
  std::vector<std::string> lines;
  std::string line;
  while (command.readLine(line)) lines.push_back(line);
  return lines;
}

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

const std::vector<std::string> kRecordedSdDisks = {
    "/dev/sdy",  "/dev/sdf", "/dev/sdab", "/dev/sdo",  "/dev/sdw",
    "/dev/sdd",  "/dev/sdm", "/dev/sdu",  "/dev/sdb",  "/dev/sdk",
    "/dev/sds",  "/dev/sdi", "/dev/sdq",  "/dev/sdz",  "/dev/sdg",
    "/dev/sdac", "/dev/sdx", "/dev/sde",  "/dev/sdaa", "/dev/sdn",
    "/dev/sdv",  "/dev/sdc", "/dev/sdl",  "/dev/sdt",  "/dev/sda",
    "/dev/sdj",  "/dev/sdr", "/dev/sdh",  "/dev/sdp",  "/dev/sdad"};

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
