#include "e2e_fixture.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "command.h"
#include "test_util.h"

std::string logCall(const std::string& tool) {
  return "{ printf '%s' " + tool +
         "; printf ' [%s]' \"$@\"; echo; } >> calls.log\n";
}

std::string catFixture(const std::string& name) {
  return "cat " + shellQuote(fixture(name)) + "\n";
}

std::string replay(
    const std::string& arg,
    const std::vector<std::pair<std::string, std::string>>& outputs) {
  std::string text = "case \"" + arg + "\" in\n";
  for (const auto& [path, file] : outputs)
    text += shellQuote(path) + ") " + catFixture(file) + " ;;\n";
  return text + "esac\n";
}

std::string hwinfoLines(const std::vector<std::string>& nodes) {
  std::string text = "printf '%s\\n' 'disk:'";
  for (const std::string& node : nodes) {
    std::string line = "  " + node;
    line.resize(std::max<std::size_t>(line.size(), 22), ' ');
    text += " " + shellQuote(line + " QEMU HARDDISK");
  }
  return text + "\n";
}

std::string emptyBlock(const std::string& path) {
  return "Path:          " + path +
         "\nModelFamily:   \nModelName:     \nCapacity:      0\n"
         "Serial:        \nPowerOnHours:  0\nPowerCycle:   0\n"
         "ErrorCount:    0\n\n";
}

std::string report(const std::string& blocks) {
  return kOpeningRule + blocks + kClosingRule;
}

std::string smartctlCall(const std::string& path) {
  return "smartctl [--json] [-a] [" + path + "]\n";
}

std::string uuidError(const std::string& path) {
  return std::string(kStartLines) +
         "[ERROR] different uuid found than in ignore file:" + path + "\n";
}

void E2e::SetUp() {
  std::string pattern = testing::TempDir() + "kelvaro-e2e-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(pattern.data()));
  dir = pattern;
}

void E2e::TearDown() { std::filesystem::remove_all(dir); }

void E2e::writeFile(const std::string& name, const std::string& text) {
  std::ofstream(dir + "/" + name, std::ios::binary) << text;
}

void E2e::writeScript(const std::string& name, const std::string& body) {
  writeFile(name, "#!/bin/sh\n" + body);
  chmod((dir + "/" + name).c_str(), 0755);
}

void E2e::writeTool(const std::string& name, const std::string& body) {
  writeScript(name, logCall(name) + body);
}

E2e::Result E2e::runKelvaro(const std::string& prefix) {
  return runShell(prefix + "exec " + program());
}

E2e::Result E2e::runShell(const std::string& text) {
  const std::string commandLine =
      "cd " + shellQuote(dir) + " && exec 2>stderr.log" +
      " 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&- && export KELVARO_PID=$$ && " + text;
  Result result{"", -1};
  FILE* pipe = popen(commandLine.c_str(), "r");
  if (!pipe) return result;
  char buffer[65536];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    result.out.append(buffer, n);
  const int status = pclose(pipe);
  result.status =
      WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string E2e::program() const {
  const char* runner = std::getenv("KELVARO_RUNNER");
  const std::string binary = shellQuote(KELVARO_BINARY);
  return runner && *runner ? shellQuote(runner) + " " + binary : binary;
}

std::string E2e::calls() const { return readFile(dir + "/calls.log"); }

std::string E2e::errors() const { return readFile(dir + "/stderr.log"); }
