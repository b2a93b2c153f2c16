#ifndef KELVARO_TESTS_E2E_FIXTURE_H_
#define KELVARO_TESTS_E2E_FIXTURE_H_

// Runs the built program in a fresh working directory whose ./hwinfo, ./blkid
// and ./smartctl are stand-in scripts. The stand-ins replay recorded outputs
// of the real tools (tests/fixtures) or print hand-made text, and log the
// arguments they got to calls.log, one bracketed word per argument.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

inline constexpr const char* kStartLines =
    "kelvaro\ncreated app\napp logic\nsearch drives ...\n";
inline constexpr const char* kOpeningRule =
    "------------DRIVES---------------\n";
inline constexpr const char* kClosingRule =
    "---------------------------------\n";
inline constexpr const char* kHwinfoCall = "hwinfo [--short] [--disk]\n";
inline constexpr const char* kSdaUuid = "2d0807b6-bc93-4386-b381-6fc7d9cb75ba";

/// Shell text that starts a stand-in: logs the tool's name and its arguments.
std::string logCall(const std::string& tool);

/// Shell text that prints a recorded output kept in tests/fixtures.
std::string catFixture(const std::string& name);

/// Shell text that prints the recorded output for the device named by `arg`
/// ($1 for blkid, $3 for smartctl), and nothing for any other device.
std::string replay(
    const std::string& arg,
    const std::vector<std::pair<std::string, std::string>>& outputs);

/// Shell text that prints hwinfo's short listing of the given device nodes,
/// laid out as the real tool lays it out.
std::string hwinfoLines(const std::vector<std::string>& nodes);

/// The report block of a disk for which nothing was found.
std::string emptyBlock(const std::string& path);

/// The report around the given blocks.
std::string report(const std::string& blocks);

/// What the smartctl stand-in logs when it is run for `path`.
std::string smartctlCall(const std::string& path);

/// The whole output of a run that stops at a UUID disagreement on `path`.
std::string uuidError(const std::string& path);

/// A fresh working directory, removed afterwards, and a way to run the program
/// in it. When KELVARO_RUNNER is set in the environment, it names a program
/// that the built program is run under (a memory checker, say), given the
/// program's path as its first argument.
class E2e : public testing::Test {
 protected:
  struct Result {
    std::string out;
    int status;
  };

  void SetUp() override;
  void TearDown() override;

  void writeFile(const std::string& name, const std::string& text);
  void writeScript(const std::string& name, const std::string& body);
  void writeTool(const std::string& name, const std::string& body);

  // Runs the program in the working directory; its standard error goes to
  // stderr.log. `prefix` is shell text run before it starts; KELVARO_PID
  // holds the pid the program will have.
  Result runKelvaro(const std::string& prefix = "");
  // Runs shell text in the working directory, standard error to stderr.log,
  // after closing the descriptors leaked to us by the test runner; `out` is
  // what it prints. program() is the shell word that runs the program.
  Result runShell(const std::string& text);
  std::string program() const;

  std::string calls() const;
  std::string errors() const;

  std::string dir;
};

#endif  // KELVARO_TESTS_E2E_FIXTURE_H_
