// SPDX-License-Identifier: GPL-2.0-or-later
#include "trust.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "listing.h"
#include "output.h"

namespace {

// What every such error ends with: the rule, and why it holds.
constexpr const char* kTrustRule =
    ": run as root, kelvaro uses only what root owns and no one else may "
    "change";

// The one user whose files root may trust.
constexpr uid_t kRoot = 0;

bool runAsRoot() { return geteuid() == kRoot; }

// The working directory's absolute path, for the message; "." when it
// cannot be had.
std::string workingDirectoryPath() {
  char path[PATH_MAX];
  return getcwd(path, sizeof path) ? std::string(path) : std::string(".");
}

// `path` resolved through every symbolic link to an absolute path; empty,
// with errno set, when it cannot be.
std::string resolved(const char* path) {
  char* full = realpath(path, nullptr);
  if (!full) return "";
  std::string text(full);
  std::free(full);
  return text;
}

// The directory that holds the absolute path `path`.
std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// That `what` cannot be looked at, and the system's reason `error`.
std::string unseen(const std::string& what, int error) {
  return what + " cannot be looked at (" + std::strerror(error) + ")";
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
  const std::string directory = directoryOf(file);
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
