// SPDX-License-Identifier: GPL-2.0-or-later
#include "trust.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "descriptors.h"
#include "early_end.h"
#include "output.h"
#include "working_directory.h"

namespace {

// What every such error ends with: the rule, and why it holds.
constexpr const char* kTrustRule =
    ": run as root, kelvaro uses only what root owns and no one else may "
    "change";

// The system reads this much of a script for its "#!" line; a longer line
// is cut there.
constexpr std::size_t kInterpreterLineSize = 256;

bool runAsRoot() { return geteuid() == kRoot; }

// A path as a message names it: on one line, unambiguously.
std::string shown(const std::string& path) {
  return visiblyQuotedIfNeeded(path);
}

// That `what` cannot be looked at, and the system's reason `error`.
std::string unseen(const std::string& what, int error) {
  return what + " cannot be looked at (" + std::strerror(error) + ")";
}

// A script's "#!" line: the interpreter it names and the one argument the
// system gives it, if any.
struct InterpreterLine {
  std::string interpreter;
  std::string argument;
};

// The "#!" line at the start of the file open on `fd`, read as the system
// reads it: none when the file does not start with "#!". `error` gets
// ENOEXEC for a line that names no interpreter, or that is longer than the
// system reads, and what a failed read says.
std::optional<InterpreterLine> interpreterLine(int fd, int& error) {
  char start[kInterpreterLineSize];
  ssize_t size;
  do {
    size = pread(fd, start, sizeof start, 0);
  } while (size < 0 && errno == EINTR);
  error = size < 0 ? errno : 0;
  if (size < 2 || start[0] != '#' || start[1] != '!') return std::nullopt;
  std::string_view line(start + 2, static_cast<std::size_t>(size) - 2);
  const std::size_t newline = line.find('\n');
  if (newline == std::string_view::npos &&
      static_cast<std::size_t>(size) == sizeof start) {
    error = ENOEXEC;
    return InterpreterLine{};
  }
  line = line.substr(0, newline);
  constexpr std::string_view kBlanks = " \t";
  const std::size_t from = line.find_first_not_of(kBlanks);
  if (from == std::string_view::npos || line[from] == '\0') {
    error = ENOEXEC;
    return InterpreterLine{};
  }
  line.remove_prefix(from);
  const std::size_t end = line.find_first_of(" \t", 0);
  InterpreterLine found{std::string(line.substr(0, end)), ""};
  if (end != std::string_view::npos) {
    std::string_view rest = line.substr(end);
    const std::size_t first = rest.find_first_not_of(kBlanks);
    if (first != std::string_view::npos) {
      rest.remove_prefix(first);
      rest = rest.substr(0, rest.find_last_not_of(kBlanks) + 1);
      found.argument = std::string(rest);
    }
  }
  // A NUL byte ends the line for the system, as for any C string.
  found.interpreter = found.interpreter.c_str();
  found.argument = found.argument.c_str();
  return found;
}

// The path by which a child of ours starts, or reads, exactly the file open
// on our descriptor `fd`: the system resolves it to that open file, and the
// child needs no descriptor of its own for it.
std::string descriptorPath(int fd) {
  return "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd);
}

// Why the path descriptorPath gives for our descriptor `fd` does not lead
// to the file open on it; empty when it does. Without the proc file system
// of our own process there, root can start no tool at all, and the system
// would say only that the file is not there.
std::string descriptorPathProblem(int fd) {
  struct stat byPath;
  struct stat opened;
  if (stat(descriptorPath(fd).c_str(), &byPath) == 0 &&
      fstat(fd, &opened) == 0 && byPath.st_dev == opened.st_dev &&
      byPath.st_ino == opened.st_ino)
    return "";
  struct statfs system;
  if (statfs("/proc", &system) != 0 || system.f_type != PROC_SUPER_MAGIC)
    return "/proc is not mounted";
  return "/proc does not show kelvaro's own descriptors (it is the proc file "
         "system of another PID namespace)";
}

[[noreturn]] void stopUntrusted(const std::string& problem) {
  stopWithError(problem + kTrustRule);
}

// Opens the tool `name` for root and stops the run unless the way to it,
// the file and its directory may be trusted; `subject` names it in the
// messages. Returns the open descriptor.
int openTrustedTool(const std::string& name, const std::string& subject,
                    int& startError) {
  WayToFile way = openWay(name, subject);
  if (!way.problem.empty()) stopUntrusted(way.problem);
  if (way.fd == -1) {
    startError = way.error;
    return -1;
  }
  const std::string problem = fileTrustProblem(subject, way);
  if (!problem.empty()) {
    closeIfOpen(way.fd);
    stopUntrusted(problem);
  }
  // The system starts a regular file only, and none on a file system
  // mounted without the right to.
  struct statvfs system;
  if (!S_ISREG(way.status.st_mode) ||
      (fstatvfs(way.fd, &system) == 0 && (system.f_flag & ST_NOEXEC))) {
    closeIfOpen(way.fd);
    startError = EACCES;
  }
  return way.fd;
}

void checkTool(const char* tool, CheckedTool& checked) {
  const int fd = openTrustedTool(tool, tool, checked.startError);
  if (fd == -1) return;
  checked.descriptors.push_back(fd);
  closeOnEarlyEnd(fd);
  const std::string procProblem = descriptorPathProblem(fd);
  if (!procProblem.empty()) {
    stopWithError(std::string("cannot run ") + tool + ": " + procProblem +
                  ", and run as root, kelvaro starts each tool from the "
                  "descriptor it checked, by its path in /proc");
  }
  checked.executable.file = descriptorPath(fd);
  int error;
  const std::optional<InterpreterLine> line = interpreterLine(fd, error);
  if (error != 0) {
    checked.startError = error;
    return;
  }
  if (!line) return;
  // A script is started as the system would start it, with its interpreter
  // in its place, but with both read from the descriptors that were
  // checked: the interpreter is a tool too, and a script's interpreter
  // that is a script itself would be one more level to check.
  struct stat status;
  // Root may execute whatever has an execute bit, and nothing else.
  if (fstat(fd, &status) != 0 || (status.st_mode & 0111) == 0) {
    checked.startError = EACCES;
    return;
  }
  const std::string subject = "the interpreter " + shown(line->interpreter) +
                              " of " + std::string(tool);
  const int interpreter =
      openTrustedTool(line->interpreter, subject, checked.startError);
  if (interpreter == -1) return;
  checked.descriptors.push_back(interpreter);
  closeOnEarlyEnd(interpreter);
  int nested;
  const bool script = interpreterLine(interpreter, nested).has_value();
  if (nested != 0 && !script) {
    checked.startError = nested;
    return;
  }
  if (script) {
    stopWithError(std::string("cannot run ") + tool + ": its interpreter " +
                  shown(line->interpreter) +
                  " is a script too, and run as root, kelvaro follows one "
                  "interpreter, not a chain of them");
  }
  checked.executable.leading = {line->interpreter};
  if (!line->argument.empty())
    checked.executable.leading.push_back(line->argument);
  checked.executable.leading.push_back(checked.executable.file);
  checked.executable.file = descriptorPath(interpreter);
}

}  // namespace

std::string fileTrustProblem(const std::string& name, const WayToFile& way) {
  // For a link, the messages name the file that would be used.
  const std::string where = way.linked
                                ? name + " resolves to " + shown(way.path) + ","
                                : name + " is";
  std::string reason = untrustedBecause(way.status);
  if (!reason.empty()) return where + " " + reason;
  // Whoever may write the directory may put another file in its place.
  reason = untrustedBecause(way.directoryStatus);
  if (reason.empty()) return "";
  return where + " in the directory " + shown(way.directory) + ", which is " +
         reason;
}

std::string workingDirectoryProblem() {
  struct stat status;
  if (stat(".", &status) == -1) {
    const int error = errno;
    return unseen("the working directory " + workingDirectoryText(), error);
  }
  const std::string reason = untrustedBecause(status);
  if (reason.empty()) return "";
  return "the working directory " + workingDirectoryText() + " is " + reason;
}

std::string toolTrustProblem(const char* tool) {
  WayToFile way = openWay(tool);
  if (!way.problem.empty()) return way.problem;
  if (way.fd == -1)
    return unseen(way.path.empty() ? tool : shown(way.path), way.error);
  const std::string problem = fileTrustProblem(tool, way);
  closeIfOpen(way.fd);
  return problem;
}

void requireTrustedWorkingDirectory() {
  if (!runAsRoot()) return;
  const std::string problem = workingDirectoryProblem();
  if (!problem.empty()) stopUntrusted(problem);
}

CheckedTool::~CheckedTool() {
  for (int& fd : descriptors) {
    forgetOnEarlyEnd(fd);
    closeIfOpen(fd);
  }
}

bool requireTrustedTool(const char* tool, CheckedTool& checked) {
  if (!runAsRoot()) return false;
  checkTool(tool, checked);
  return true;
}

WayToFile openToRead(const char* name) {
  if (runAsRoot()) {
    WayToFile way = openWay(name);
    if (!way.problem.empty()) stopUntrusted(way.problem);
    return way;
  }
  WayToFile way;
  way.fd = open(name, kReadFlags);
  if (way.fd == -1) {
    way.error = errno;
  } else if (fstat(way.fd, &way.status) != 0) {
    way.error = errno;
    closeIfOpen(way.fd);
  }
  return way;
}

void requireTrustedFile(const char* name, WayToFile& way) {
  if (!runAsRoot()) return;
  const std::string problem = fileTrustProblem(name, way);
  if (problem.empty()) return;
  closeIfOpen(way.fd);
  stopUntrusted(problem);
}
