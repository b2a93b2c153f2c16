#include <memory>
#include <new>

#include "app.h"
#include "command.h"
#include "options.h"
#include "output.h"

// Takes stock of the machine's /dev/sd disks in one pass. Everything the run
// needs is in the working directory; of the arguments, only --help and
// --version mean anything, and they are answered without starting any tool.
int main(int argc, char* argv[]) {
  try {
    if (answerHelpOrVersion(argc, argv)) return 0;
    if (!openStandardDescriptors()) stopWithError("cannot open /dev/null");
    printLine("kelvaro");
    const auto app = std::make_unique<App>();
    app->app_logic();
  } catch (const std::bad_alloc&) {
    // Whatever was being read or built, the run cannot be trusted to go on.
    stopWithError("out of memory");
  }
  return 0;
}
