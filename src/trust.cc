// SPDX-License-Identifier: GPL-2.0-or-later
#include "trust.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "output.h"
#include "working_directory.h"

namespace {

// What every such error ends with: the rule, and why it holds.
constexpr const char* kTrustRule =
    ": run as root, kelvaro uses only what root owns and no one else may "
    "change";

// The one user whose files root may trust.
constexpr uid_t kRoot = 0;

bool runAsRoot() { return geteuid() == kRoot; }

// `path` resolved through every symbolic link to an absolute path; empty,
// with errno set, when it cannot be.
std::string resolved(const char* path) {
  char* full = realpath(path, nullptr);
  if (!full) return "";
  std::string text(full);
  std::free(full);
  return text;
}

// That `what` cannot be looked at, and the system's reason `error`.
std::string unseen(const std::string& what, int error) {
  return what + " cannot be looked at (" + std::strerror(error) + ")";
}

// The directory that holds `path` as the text names it: "." for a bare name.
std::string directoryNamed(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Links to links are followed this far at most; the system gives up at 40.
constexpr int kMostLinks = 40;

// What is wrong with the links that the link `tool` passes through on the
// way to its file: each must be owned by root and held by a directory no
// one else may write, since whoever may change one may point it elsewhere.
// Empty when nothing is, or when the chain breaks off (realpath then says
// why).
std::string chainProblem(const std::string& tool) {
  std::string hop = tool;
  for (int links = 0; links < kMostLinks; ++links) {
    char target[PATH_MAX];
    const ssize_t size = readlink(hop.c_str(), target, sizeof target);
    if (size <= 0 || static_cast<std::size_t>(size) == sizeof target) return "";
    std::string next(target, static_cast<std::size_t>(size));
    if (next[0] != '/') next = directoryNamed(hop) + "/" + next;
    struct stat link;
    if (lstat(next.c_str(), &link) == -1 || !S_ISLNK(link.st_mode)) return "";
    const std::string holding = directoryNamed(next);
    struct stat holder;
    if (stat(holding.c_str(), &holder) == -1) return unseen(holding, errno);
    // Named by its directory's real path, as the file is.
    const std::string directory = resolved(holding.c_str());
    const std::string shown = (directory == "/" ? "" : directory) + "/" +
                              next.substr(next.rfind('/') + 1);
    if (link.st_uid != kRoot) {
      return tool + " passes through " + shown +
             ", a symbolic link owned by user " + std::to_string(link.st_uid);
    }
    const std::string reason = untrustedBecause(holder);
    if (!reason.empty()) {
      return tool + " passes through " + shown + ", in the directory " +
             directory + ", which is " + reason;
    }
    hop = next;
  }
  return "";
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

std::string workingDirectoryProblem() {
  struct stat status;
  if (stat(".", &status) == -1) {
    const int error = errno;
    return unseen("the working directory " + workingDirectoryPath(), error);
  }
  const std::string reason = untrustedBecause(status);
  if (reason.empty()) return "";
  return "the working directory " + workingDirectoryPath() + " is " + reason;
}

std::string toolTrustProblem(const char* tool) {
  const std::string name = tool;
  struct stat link;
  if (lstat(tool, &link) == -1) return unseen(name, errno);
  const bool isLink = S_ISLNK(link.st_mode);
  // A link's own mode is always rwxrwxrwx and means nothing; who owns it
  // decides whether it can be pointed elsewhere.
  if (isLink && link.st_uid != kRoot)
    return name + " is a symbolic link owned by user " +
           std::to_string(link.st_uid);
  if (isLink) {
    const std::string chain = chainProblem(name);
    if (!chain.empty()) return chain;
  }
  const std::string file = resolved(tool);
  if (file.empty()) return unseen(name, errno);
  struct stat target;
  if (stat(file.c_str(), &target) == -1) return unseen(file, errno);
  // For a link, the messages name the file that would run.
  const std::string where =
      isLink ? name + " resolves to " + file + "," : name + " is";
  std::string reason = untrustedBecause(target);
  if (!reason.empty()) return where + " " + reason;
  // Whoever may write the directory may put another file in its place.
  const std::string directory = directoryNamed(file);
  struct stat holder;
  if (stat(directory.c_str(), &holder) == -1) return unseen(directory, errno);
  reason = untrustedBecause(holder);
  if (reason.empty()) return "";
  return where + " in the directory " + directory + ", which is " + reason;
}

std::string ignoreFileTrustProblem(const struct stat& status) {
  const std::string reason = untrustedBecause(status);
  if (reason.empty()) return "";
  return std::string(kIgnoreFileName) + " is " + reason;
}

void requireTrustedWorkingDirectory() {
  if (!runAsRoot()) return;
  const std::string problem = workingDirectoryProblem();
  if (!problem.empty()) stopWithError(problem + kTrustRule);
}

void requireTrustedTool(const char* tool) {
  if (!runAsRoot()) return;
  // What root owns and no one else may write stays as it was for the run.
  static std::set<std::string> trusted;
  if (trusted.count(tool)) return;
  const std::string problem = toolTrustProblem(tool);
  if (!problem.empty()) stopWithError(problem + kTrustRule);
  trusted.insert(tool);
}

void requireTrustedIgnoreFile(int fd, const struct stat& status) {
  if (!runAsRoot()) return;
  const std::string problem = ignoreFileTrustProblem(status);
  if (problem.empty()) return;
  close(fd);
  stopWithError(problem + kTrustRule);
}
