#include <memory>
#include <new>

#include "app.h"
#include "command.h"
#include "output.h"

// Takes stock of the machine's /dev/sd disks in one pass. Arguments are
// ignored: everything the program needs is in the working directory.
int main() {
  try {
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
