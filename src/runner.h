// SPDX-License-Identifier: GPL-2.0-or-later
#ifndef KELVARO_RUNNER_H_
#define KELVARO_RUNNER_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "process.h"

// How the phases run a tool of the working directory: checked, trusted,
// under the run's time limit, its lines handed over one by one, and the run
// stopped when the tool cannot be run or read.

/// Why `path` is not there to be run as a tool, in words for a person:
/// empty when it is a regular file (after symbolic links), else what is
/// wrong ("No such file or directory", "not a regular file", ...). Whether
/// it can be executed is for the start to find out.
std::string toolProblem(const char* path);

/// The time limit of every tool run from now on, in seconds; 0: none.
void setToolTimeLimit(int seconds);

/// "the time limit of N s" for a limit of `seconds`, as the messages on a
/// run past it name it.
std::string timeLimitText(int seconds);

/// Runs `tool` (a relative name such as "./blkid") with `arguments` under
/// the time limit, and hands each line of its output to `takeLine` as
/// Command::readLine gives it. Stops the run with an "[ERROR] " line when
/// `tool` is not there (it is checked just before the run first needs it),
/// when it cannot be started or executed, and when its output cannot be
/// read whole. What the end of the run means is the caller's to decide.
ToolResult runTool(const char* tool, const std::vector<std::string>& arguments,
                   const std::function<void(std::string_view)>& takeLine);

/// Stops the run with an "[ERROR] " line unless `tool`, run for the disk
/// `disk` (empty for none), ended by itself: when it ran past the time limit
/// (with a note when it is left behind) or was ended by a signal.
void stopUnlessEnded(const char* tool, const std::string& disk,
                     const ToolResult& result);

#endif  // KELVARO_RUNNER_H_
