// SPDX-License-Identifier: GPL-2.0-or-later
#ifndef KELVARO_TRUST_H_
#define KELVARO_TRUST_H_

#include <sys/stat.h>

#include <string>
#include <vector>

#include "process.h"
#include "way.h"

// Run as root, the program starts the tools of its working directory and
// reads its ignore file there: whoever may change any of them may run
// anything as root at the next run. So, as root, the working directory, each
// tool and the ignore file (each link on the way to it and the directory
// that holds the link, the file it resolves to and that file's directory)
// must be owned by root, and neither its group nor others may write them; a
// sticky bit is no exception. What is checked is what is used: the way to a
// file is opened one name at a time, never letting the system follow a
// link, and the file is read, or started, from the descriptor that was
// checked. Run by anyone else, the program runs only what that user could
// run anyway, and nothing is looked at. The functions that end in "Problem"
// say what is wrong in words for a person, and decide nothing; the require*
// hooks stop the run.

/// What is wrong for root with the file that `way` reached, as `name`: the
/// file and its directory must be owned by root and written by no one else.
/// Empty when nothing is. REQUIRES: way.fd is not -1.
std::string fileTrustProblem(const std::string& name, const WayToFile& way);

/// What is wrong with the working directory for root, as the error says it
/// ("the working directory /x is writable by others: ..."); empty when
/// nothing is.
std::string workingDirectoryProblem();

/// What is wrong with the tool `tool` (a path such as "./smartctl") for
/// root: each link on the way to it, the file it resolves to and that
/// file's directory must be root's and written by no one else. Empty when
/// nothing is.
std::string toolTrustProblem(const char* tool);

/// When the effective user is root, stops the run with an "[ERROR] " line
/// unless the working directory may be trusted. Call it before any tool.
void requireTrustedWorkingDirectory();

/// A tool that root checked, to be started from the very descriptors that
/// were checked: `executable` names them. Owns them, and closes them when
/// it goes; it must outlive the tool's run, since a script's interpreter
/// reads the script through its descriptor once started.
class CheckedTool {
 public:
  CheckedTool() = default;
  ~CheckedTool();
  CheckedTool(const CheckedTool&) = delete;
  CheckedTool& operator=(const CheckedTool&) = delete;

  Executable executable;
  /// The errno value that keeps it from being started (the interpreter is
  /// missing, the script may not be executed), or 0.
  int startError = 0;
  /// The descriptors `executable` names.
  std::vector<int> descriptors;
};

/// When the effective user is root, stops the run with an "[ERROR] " line
/// unless `tool` may be trusted, and, for a script, its interpreter, which
/// may not be a script itself; else fills `checked` with how to start
/// exactly the files that were checked, and returns true. False, with
/// nothing looked at, when the user is not root: the tool is started by its
/// name. Call it just before each start of the tool.
bool requireTrustedTool(const char* tool, CheckedTool& checked);

/// Opens `name` in the working directory to be read, as open(2) with
/// O_RDONLY, O_NONBLOCK, O_NOCTTY and O_CLOEXEC does, with `status` as
/// fstat gives it (or `error` set); when the effective user is root,
/// through links root may trust only (openWay), stopping the run with an
/// "[ERROR] " line at one it may not.
WayToFile openToRead(const char* name);

/// When the effective user is root, closes the file `way` opened as `name`
/// and stops the run with an "[ERROR] " line unless it, and its directory,
/// may be trusted. Call it before anything is read from it.
void requireTrustedFile(const char* name, WayToFile& way);

#endif  // KELVARO_TRUST_H_
