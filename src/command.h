#ifndef KELVARO_COMMAND_H_
#define KELVARO_COMMAND_H_

#include <cstddef>
#include <cstdio>
#include <string>

/// Runs one command line through the system shell (popen) with its standard
/// output piped to us; its standard error is left alone. Owns the pipe:
/// close(), or else the destructor, waits for the command (pclose). The
/// command's exit status is never looked at: a tool that printed nothing
/// counts the same as one that was not there.
class Command {
 public:
  explicit Command(const std::string& commandLine);
  ~Command();
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  /// False when no pipe or child process could be had.
  bool started() const { return stream != nullptr; }
  /// Reads the next output line, newline kept (the last may have none); a NUL
  /// byte ends the line. Lines of any length are read whole. False at end of
  /// output, on a read error, or if the command never started.
  bool readLine(std::string& line);
  /// Closes the pipe and waits for the command.
  void close();

 private:
  FILE* stream;
  // getline's buffer, kept across lines so that reading a long output does
  // not allocate once per line.
  char* buffer = nullptr;
  std::size_t capacity = 0;
};

/// Returns `text` as one shell word: inside '...', each ' written as '\''.
/// The shell then hands the text to the tool unchanged as one argument and
/// expands nothing in it.
std::string shellQuote(const std::string& text);

#endif  // KELVARO_COMMAND_H_
