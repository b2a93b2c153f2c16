// SPDX-License-Identifier: GPL-2.0-or-later
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <memory>

#include "app.h"
#include "descriptors.h"
#include "ending_signals.h"
#include "options.h"
#include "output.h"

namespace {
constexpr const char* kNotRootNote =
    "not running as root: smartctl and blkid may be unable to open the "
    "disks, and their values then stay empty";
}  // namespace

// Takes stock of the machine's /dev/sd disks in one pass. Everything the run
// needs is in the working directory; the command line only chooses the
// output and the time limit, and asks for help or the version.
int main(int argc, char* argv[]) {
  stopWhenMemoryRunsOut();
  writeStandardStreamsDirectly();
  // A caller that ignores SIGCHLD (a shell's trap, a Python parent) would
  // have the kernel reap every tool, and its exit status would be lost.
  std::signal(SIGCHLD, SIG_DFL);
  passOnEndingSignals();
  reapWhatToolsLeave();
  if (!openStandardDescriptors()) stopWithError("cannot open /dev/null");
  const Options options = parseOptions(argc, argv);
  if (options.json || options.prometheus) setDocumentOutput();
  if (!options.outputFile.empty()) openOutputFile(options.outputFile);
  // With no standard output the report would go nowhere, or into the first
  // pipe or file the run opens: a write error, before any tool starts.
  if (!standardOutputIsOpen()) stopOnWriteError(EBADF);
  // Only root may open the disks' device nodes. Anyone else gets a report
  // of empty blocks, which must not pass for facts without a word.
  if (geteuid() != 0) printNote(kNotRootNote);
  printLine("kelvaro");
  const auto app = std::make_unique<App>(options);
  app->app_logic();
  return 0;
}
