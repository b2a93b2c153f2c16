// SPDX-License-Identifier: GPL-2.0-or-later
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <vector>

namespace {

// The file makeOutputFile made, while it is open, and the path it goes to.
// The name is kept as a buffer made beforehand, so that it can be removed
// without allocating.
std::string outputPath;
std::vector<char> outputTemporary;
bool outputDiscarded = false;
// Set while outputTemporary names a file not yet renamed onto its path, so
// that a signal handler may read it.
volatile sig_atomic_t outputUnfinished = 0;

// The directory part of `path`, with its last slash: empty for a bare name.
std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

int makeOutputFile(const std::string& path) {
  // A hidden name of the file's own beside it: on the same file system, so
  // that the rename is atomic, and not ending in the name's suffix, so that
  // a reader of every "*.prom" in the directory passes it over.
  const std::size_t slash = path.rfind('/');
  const std::string name =
      slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string pattern = directoryOf(path) + "." + name + ".XXXXXX";
  std::vector<char> temporary(pattern.begin(), pattern.end());
  temporary.push_back('\0');
  const int fd = mkstemp(temporary.data());
  if (fd < 0) return errno;
  outputTemporary = std::move(temporary);
  outputUnfinished = 1;
  outputPath = path;
  // mkstemp makes a file only its owner may read; the file is made as any
  // other would be, for a reader such as node_exporter's own user.
  const mode_t mask = umask(0);
  umask(mask);
  int error = 0;
  if (fchmod(fd, 0666 & ~mask) != 0 || dup2(fd, STDOUT_FILENO) < 0)
    error = errno;
  close(fd);
  return error;
}

bool outputFileUnfinished() { return !outputTemporary.empty(); }

bool outputFileDiscarded() { return outputDiscarded; }

const std::string& outputFilePath() { return outputPath; }

const char* kindInTheWay(const std::string& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode))
    return nullptr;
  if (S_ISDIR(status.st_mode)) return "a directory";
  if (S_ISCHR(status.st_mode)) return "a character device";
  if (S_ISBLK(status.st_mode)) return "a block device";
  if (S_ISFIFO(status.st_mode)) return "a FIFO";
  if (S_ISSOCK(status.st_mode)) return "a socket";
  if (S_ISLNK(status.st_mode)) return "a symbolic link";
  return "not a regular file";
}

int putOutputFileInPlace() {
  if (fsync(STDOUT_FILENO) != 0 ||
      rename(outputTemporary.data(), outputPath.c_str()) != 0)
    return errno;
  outputUnfinished = 0;
  outputTemporary.clear();
  // The rename is on disk once the directory is; a directory that cannot be
  // synced has the new name all the same.
  const std::string directory = directoryOf(outputPath);
  const int dirFd =
      open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  // Nothing more may reach the file under its new name.
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) {
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  return 0;
}

void discardOutputFile() {
  if (outputTemporary.empty()) return;
  outputDiscarded = true;
  outputUnfinished = 0;
  unlink(outputTemporary.data());
  outputTemporary.clear();
}

void removeUnfinishedOutputFile() {
  if (outputUnfinished) unlink(outputTemporary.data());
}
