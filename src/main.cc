#include <iostream>
#include <memory>

#include "app.h"
#include "command.h"

// Takes stock of the machine's /dev/sd disks in one pass. Arguments are
// ignored: everything the program needs is in the working directory.
int main() {
  openStandardDescriptors();
  std::cout << "kelvaro" << std::endl;
  const auto app = std::make_unique<App>();
  app->app_logic();
  return 0;
}
