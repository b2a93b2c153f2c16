#include "command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

LineReader::~LineReader() { std::free(buffer); }

bool LineReader::next(std::string_view& line) {
  if (failure != 0) return false;
  errno = 0;
  const ssize_t len = getline(&buffer, &capacity, stream);
  if (len >= 0) {
    line = std::string_view(buffer, static_cast<std::size_t>(len));
    return true;
  }
  // Only the end of the input is an end. getline also gives up when it
  // cannot read or cannot grow its buffer, which leaves the end unseen.
  if (std::ferror(stream) || !std::feof(stream))
    failure = errno != 0 ? errno : EIO;
  return false;
}

bool readOutputLine(LineReader& reader, std::string& line) {
  std::string_view read;
  if (!reader.next(read)) return false;
  // clear() keeps the capacity, so append() only copies.
  line.clear();
  line.append(read.substr(0, read.find('\0')));
  return true;
}

Command::Command(const std::string& commandLine)
    // "e" keeps the pipe from leaking into later commands (close-on-exec).
    : stream(popen(commandLine.c_str(), "re")), reader(stream) {}

Command::~Command() { close(); }

bool Command::readLine(std::string& line) {
  return stream && readOutputLine(reader, line);
}

int Command::close() {
  if (!stream) return -1;
  const int status = pclose(stream);
  stream = nullptr;
  return status;
}

std::string toolProblem(const char* path) {
  struct stat status;
  if (stat(path, &status) == -1) return std::strerror(errno);
  if (!S_ISREG(status.st_mode)) return "not a regular file";
  if (access(path, X_OK) == -1) return std::strerror(errno);
  return "";
}

namespace {

bool isClosed(int fd) { return fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

}  // namespace

bool openStandardDescriptors() {
  for (const int fd : {STDIN_FILENO, STDERR_FILENO}) {
    if (!isClosed(fd)) continue;
    // open() takes the lowest free descriptor, which may be a closed
    // standard output below `fd`: the copy is moved to `fd`, and standard
    // output stays closed.
    const int null = open("/dev/null", O_RDWR);
    if (null == -1) return false;
    if (null == fd) continue;
    const bool moved = dup2(null, fd) == fd;
    ::close(null);
    if (!moved) return false;
  }
  // 0, 1 and 2 are open now, so this is another descriptor; dup2 puts it
  // on standard input and leaves the copy there open across exec.
  const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null == -1) return false;
  const bool moved = dup2(null, 0) == 0;
  ::close(null);
  return moved;
}

bool standardOutputIsOpen() { return !isClosed(STDOUT_FILENO); }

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
