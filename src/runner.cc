// SPDX-License-Identifier: GPL-2.0-or-later
#include "runner.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "output.h"
#include "trust.h"
#include "working_directory.h"

namespace {

// Seconds, shared by all runs: runTool reads it for the command it builds and again for the
// result, so setToolTimeLimit has to come before the run it is meant for.
int toolTimeLimit = 0;

[[noreturn]] void stopOnStartError(const char* tool, int error) {
  std::string reason = std::strerror(error);
  // The file is there: what is missing is the interpreter its first line
  // names, or the loader of a program built for another system.
  if (error == ENOENT) reason += " (its interpreter is missing)";
  stopWithError(std::string("cannot run ") + tool + ": " + reason);
}

// " (NAME)" for the process `pid`, NAME being the command name the kernel
// keeps for it, quoted when it holds anything but printable ASCII; empty
// when it cannot be read.
std::string commandNameOf(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  // Only the first line is taken, so a name with a line feed in it is cut there. A process that is
  // already gone leaves nothing to read, and the note then shows its number alone.
  if (!std::getline(file, name) || name.empty()) return "";
  return " (" + visiblyQuotedIfNeeded(name) + ")";
}

}  // namespace

// stat follows symbolic links, so a link to a regular file passes and a dangling one gives the
// text of ENOENT. A directory gives "not a regular file".
std::string toolProblem(const char* path) {
  struct stat status;
  if (stat(path, &status) == -1) return std::strerror(errno);
  if (!S_ISREG(status.st_mode)) return "not a regular file";
  return "";
}

void setToolTimeLimit(int seconds) { toolTimeLimit = seconds; }

std::string timeLimitText(int seconds) {
  return "the time limit of " + std::to_string(seconds) + " s";
}

ToolResult runTool(const char* tool, const std::vector<std::string>& arguments,
                   const std::function<void(std::string_view)>& takeLine) {
  // Checked before the start, so that stopOnStartError can take a later ENOENT to mean the
  // interpreter and not the tool itself.
  const std::string problem = toolProblem(tool);
  if (!problem.empty()) {
    stopWithError("the working directory " + workingDirectoryText() +
                  " lacks " + tool + " (" + problem +
                  "): cd into the working directory kelvaro-setup made, or "
                  "make one with kelvaro-setup DIR");
  }
  CheckedTool checked;
  const bool byDescriptor = requireTrustedTool(tool, checked);
  if (checked.startError != 0) stopOnStartError(tool, checked.startError);
  // The command is given a pointer into `checked`, which is declared first and so outlives it.
  Command command(tool, arguments, toolTimeLimit,
                  byDescriptor ? &checked.executable : nullptr);
  if (const int error = command.startError()) stopOnStartError(tool, error);
  std::string_view line;
  while (command.readLine(line)) takeLine(line);
  // Kept here but acted on only at the end: the command is finished and the notes on processes
  // left behind are printed before a read error stops the run.
  const int error = command.readError();
  ToolResult result = command.finish();
  result.timeLimitSeconds = toolTimeLimit;
  // One note covers both held output and a process left behind. Without held output, a run past
  // its limit gets no note here, since stopUnlessEnded and SMART::readSMARTData report that case
  // themselves.
  if (result.outputHeld) {
    std::string note = std::string(tool) +
                       ": a process the tool started still holds its output";
    if (result.leftBehind)
      note += "; it did not end when killed and is left behind";
    printNote(note);
  } else if (result.leftBehind && !result.timedOut) {
    printNote(std::string(tool) +
              ": a process the tool started, which still ran after it, did "
              "not end when killed and is left behind");
  }
  for (const int stray : result.strayLeftBehind) {
    printNote(std::string(tool) + ": process " + std::to_string(stray) +
              commandNameOf(stray) +
              ", which the tool started outside its process group, did not "
              "end when killed and is left behind");
  }
  if (error != 0) {
    stopWithError(std::string("cannot read the output of ") + tool + ": " +
                  std::strerror(error));
  }
  return result;
}

void stopUnlessEnded(const char* tool, const std::string& disk,
                     const ToolResult& result) {
  // For "./smartctl" and "/dev/sda" this gives "./smartctl for /dev/sda".
  const std::string what = disk.empty()
                               ? std::string(tool)
                               : tool + (" for " + visiblyQuotedIfNeeded(disk));
  // Tested before the wait status, so that a tool killed at the limit is reported as late and not
  // as ended by a signal.
  if (result.timedOut) {
    if (result.leftBehind)
      printNote(what + " did not end when killed and is left behind");
    stopWithError(what + " ran past " + timeLimitText(result.timeLimitSeconds));
  }
  // Only a caller that reaps our children behind our back takes the status.
  if (!result.waitStatus) stopWithError(what + " ended with its status lost");
  // A tool that exited by itself passes whatever its exit status, which is left to the caller to
  // judge.
  if (WIFSIGNALED(*result.waitStatus)) {
    stopWithError(what + " was ended by signal " +
                  std::to_string(WTERMSIG(*result.waitStatus)));
  }
}
