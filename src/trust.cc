// SPDX-License-Identifier: GPL-2.0-or-later
#include "trust.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "descriptors.h"
#include "output.h"
#include "working_directory.h"

namespace {

// What every such error ends with: the rule, and why it holds.
constexpr const char* kTrustRule =
    ": run as root, kelvaro uses only what root owns and no one else may "
    "change";

// The one user whose files root may trust.
constexpr uid_t kRoot = 0;

// Links to links are followed this far at most, as the system follows them.
constexpr int kMostLinks = 40;

// How the system opens a file to be read here: without waiting (a FIFO would
// wait for a writer), without taking a terminal, and never for a tool.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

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

// True when `fd` is on the proc file system.
bool onProc(int fd) {
  struct statfs system;
  const int result =
      fd == AT_FDCWD ? statfs(".", &system) : fstatfs(fd, &system);
  return result == 0 && system.f_type == PROC_SUPER_MAGIC;
}

// `directory` (a real path) with `name` after it.
std::string joined(const std::string& directory, const std::string& name) {
  return (directory == "/" ? "" : directory) + "/" + name;
}

// The directory that holds the real path `path`.
std::string parentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

// The names of `path` in order, the empty ones and "." left out.
std::deque<std::string> namesOf(const std::string& path) {
  std::deque<std::string> names;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string name = path.substr(start, slash - start);
    if (!name.empty() && name != ".") names.push_back(std::move(name));
    start = slash + 1;
  }
  return names;
}

// A descriptor closed when it goes out of scope, unless it was let go;
// AT_FDCWD, the working directory, is never closed.
class Owned {
 public:
  explicit Owned(int descriptor = -1) : fd(descriptor) {}
  ~Owned() { reset(-1); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  void reset(int descriptor) {
    if (fd >= 0) close(fd);
    fd = descriptor;
  }
  int get() const { return fd; }
  int release() { return std::exchange(fd, -1); }

 private:
  int fd;
};

// Why the link at `here`, with `link` as its status, in the directory open
// on `holder` at `holderPath`, cannot be followed by root; empty when it
// can. `first`: the link is `name` itself.
std::string linkProblem(const std::string& name, bool first,
                        const std::string& here, const struct stat& link,
                        int holder, const std::string& holderPath) {
  // A link's own mode is always rwxrwxrwx and means nothing; who owns it
  // decides whether it can be pointed elsewhere, and so does whoever may
  // write its directory, who may put another link in its place.
  const std::string which = first ? name + " is a symbolic link"
                                  : name + " passes through " + shown(here);
  if (link.st_uid != kRoot)
    return which + (first ? "" : ", a symbolic link") + " owned by user " +
           std::to_string(link.st_uid);
  struct stat directory;
  if (fstatat(holder, "", &directory, AT_EMPTY_PATH) == -1)
    return unseen(shown(holderPath), errno);
  const std::string reason = untrustedBecause(directory);
  if (reason.empty()) return "";
  return which + (first ? " in the directory " : ", in the directory ") +
         shown(holderPath) + ", which is " + reason;
}

// That the way to `name` leads, at `here`, into /proc.
std::string procProblem(const std::string& name, const std::string& here) {
  return name + " leads through " + shown(here) +
         ", on the proc file system, where a link may lead elsewhere than "
         "its text says";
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

std::string untrustedBecause(const struct stat& status) {
  if (status.st_uid != kRoot)
    return "owned by user " + std::to_string(status.st_uid);
  const bool group = (status.st_mode & S_IWGRP) != 0;
  const bool others = (status.st_mode & S_IWOTH) != 0;
  if (group && others) return "writable by its group and by others";
  if (group) return "writable by its group";
  if (others) return "writable by others";
  return "";
}

WayToFile openWay(const std::string& path, const std::string& subject) {
  const std::string& name = subject.empty() ? path : subject;
  WayToFile way;
  // The working directory is reached by AT_FDCWD, which costs no
  // descriptor: a run short of them fails where it would by name.
  const bool absolute = !path.empty() && path[0] == '/';
  Owned directory(absolute ? open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)
                           : AT_FDCWD);
  std::string directoryPath = absolute ? "/" : workingDirectoryPath();
  if (directory.get() == -1) {
    way.error = errno;
    return way;
  }
  std::deque<std::string> names = namesOf(path);
  int links = 0;
  while (!names.empty()) {
    const std::string next = std::move(names.front());
    names.pop_front();
    if (next == "..") {
      directory.reset(
          openat(directory.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (directory.get() == -1) {
        way.error = errno;
        return way;
      }
      directoryPath = parentOf(directoryPath);
      if (way.linked && onProc(directory.get())) {
        way.problem = procProblem(name, directoryPath);
        return way;
      }
      continue;
    }
    const std::string here = joined(directoryPath, next);
    Owned found(
        openat(directory.get(), next.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat status;
    if (found.get() == -1 || fstat(found.get(), &status) != 0) {
      way.error = errno;
      way.path = here;
      return way;
    }
    if (S_ISLNK(status.st_mode)) {
      // The link `name` itself, or one it passes through.
      const bool first = !way.linked && names.empty();
      way.problem = linkProblem(name, first, here, status, directory.get(),
                                directoryPath);
      if (way.problem.empty() && onProc(directory.get()))
        way.problem = procProblem(name, here);
      if (!way.problem.empty()) return way;
      char target[PATH_MAX];
      const ssize_t size = readlinkat(found.get(), "", target, sizeof target);
      if (size <= 0 || static_cast<std::size_t>(size) == sizeof target ||
          ++links > kMostLinks) {
        way.error = size < 0 ? errno : size == 0 ? ENOENT : ELOOP;
        if (static_cast<std::size_t>(size) == sizeof target)
          way.error = ENAMETOOLONG;
        return way;
      }
      way.linked = true;
      const std::string text(target, static_cast<std::size_t>(size));
      std::deque<std::string> more = namesOf(text);
      names.insert(names.begin(), more.begin(), more.end());
      if (text[0] == '/') {
        directory.reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        directoryPath = "/";
        if (directory.get() == -1) {
          way.error = errno;
          return way;
        }
      }
      continue;
    }
    if (way.linked && onProc(found.get())) {
      way.problem = procProblem(name, here);
      return way;
    }
    if (!names.empty()) {
      if (!S_ISDIR(status.st_mode)) {
        way.error = ENOTDIR;
        return way;
      }
      directory.reset(found.release());
      directoryPath = here;
      continue;
    }
    // The file itself, read from a descriptor of its own when it is a
    // regular file: what fstat says of that one is what is judged.
    if (S_ISREG(status.st_mode)) {
      found.reset(-1);
      found.reset(
          openat(directory.get(), next.c_str(), kReadFlags | O_NOFOLLOW));
      if (found.get() == -1 || fstat(found.get(), &status) != 0) {
        way.error = errno;
        return way;
      }
    }
    if (fstatat(directory.get(), "", &way.directoryStatus, AT_EMPTY_PATH) !=
        0) {
      way.error = errno;
      return way;
    }
    way.path = here;
    way.status = status;
    way.directory = directoryPath;
    way.fd = found.release();
    return way;
  }
  // The name ends in a directory ("", ".", "..").
  way.error = EISDIR;
  return way;
}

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
  for (int& fd : descriptors) closeIfOpen(fd);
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
