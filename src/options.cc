#include "options.h"

#include <iostream>
#include <string_view>

#include "help.h"
#include "output.h"

namespace {

// The build names the edition's program and gives the project's version.
constexpr std::string_view kProgram = KELVARO_PROGRAM;
constexpr std::string_view kVersion = KELVARO_VERSION;

}  // namespace

bool answerHelpOrVersion(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << "Usage: " << kProgram << " [--help | --version]\n\n"
                << kHelp << std::flush;
      checkStandardOutput();
      return true;
    }
    if (arg == "--version" || arg == "-V") {
      printLine(kProgram, " ", kVersion);
      return true;
    }
  }
  return false;
}
