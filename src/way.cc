// SPDX-License-Identifier: GPL-2.0-or-later
#include "way.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <utility>

#include "output.h"
#include "working_directory.h"

namespace {

// Links to links are followed this far at most, as the system follows them.
constexpr int kMostLinks = 40;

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
  const std::string which =
      first ? name + " is a symbolic link"
            : name + " passes through " + visiblyQuotedIfNeeded(here);
  if (link.st_uid != kRoot)
    return which + (first ? "" : ", a symbolic link") + " owned by user " +
           std::to_string(link.st_uid);
  struct stat directory;
  if (fstatat(holder, "", &directory, AT_EMPTY_PATH) == -1)
    return visiblyQuotedIfNeeded(holderPath) + " cannot be looked at (" +
           std::strerror(errno) + ")";
  const std::string reason = untrustedBecause(directory);
  if (reason.empty()) return "";
  return which + (first ? " in the directory " : ", in the directory ") +
         visiblyQuotedIfNeeded(holderPath) + ", which is " + reason;
}

// That the way to `name` leads, at `here`, into /proc.
std::string procProblem(const std::string& name, const std::string& here) {
  return name + " leads through " + visiblyQuotedIfNeeded(here) +
         ", on the proc file system, where a link may lead elsewhere than "
         "its text says";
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
