#include "command.h"

#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

Command::Command(const std::string& commandLine)
    // "e" keeps the pipe from leaking into later commands (close-on-exec).
    : stream(popen(commandLine.c_str(), "re")) {}

Command::~Command() {
  close();
  std::free(buffer);
}

bool Command::readLine(std::string& line) {
  return stream && readOutputLine(stream, buffer, capacity, line);
}

void Command::close() {
  if (!stream) return;
  pclose(stream);
  stream = nullptr;
}

bool readOutputLine(FILE* stream, char*& buffer, std::size_t& capacity,
                    std::string& line) {
  const ssize_t len = getline(&buffer, &capacity, stream);
  if (len < 0) return false;
  // The line ends at a NUL, if it holds one. clear() keeps the capacity, so
  // append() only copies.
  line.clear();
  line.append(buffer, std::strlen(buffer));
  return true;
}

void openStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free descriptor, which is `fd` here, since
    // every lower one is open by now. Without /dev/null it stays closed.
    if (open("/dev/null", O_RDWR) == -1) return;
  }
}

std::string shellQuote(const std::string& text) {
  std::string word = "'";
  for (const char c : text) {
    if (c == '\'')
      word += "'\\''";
    else
      word += c;
  }
  word += '\'';
  return word;
}
