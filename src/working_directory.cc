// SPDX-License-Identifier: GPL-2.0-or-later
#include "working_directory.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "output.h"

std::string workingDirectoryText() {
  std::string path(PATH_MAX, '\0');
  if (!getcwd(path.data(), path.size()))
    return std::string("(") + std::strerror(errno) + ")";
  // Cuts the buffer at getcwd's NUL, or the padding zeros would be quoted too.
  path.resize(std::strlen(path.c_str()));
  return visiblyQuotedIfNeeded(path);
}

std::string workingDirectoryPath() {
  char path[PATH_MAX];
  return getcwd(path, sizeof path) ? std::string(path) : std::string(".");
}
