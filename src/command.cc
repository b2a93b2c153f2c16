#include "command.h"

#include <sys/types.h>

#include <cstdlib>

Command::Command(const std::string& commandLine)
    // "e" keeps the pipe from leaking into later commands (close-on-exec).
    : stream(popen(commandLine.c_str(), "re")) {}

Command::~Command() {
  close();
  std::free(buffer);
}

bool Command::readLine(std::string& line) {
  if (!stream) return false;
  const ssize_t len = getline(&buffer, &capacity, stream);
  if (len < 0) return false;
  line.assign(buffer);  // assign(const char*) stops at a NUL
  return true;
}

void Command::close() {
  if (!stream) return;
  pclose(stream);
  stream = nullptr;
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
