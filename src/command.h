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

/// Reads the next line of `stream` the way a command's output is read:
/// newline kept (the last line may have none), a NUL byte ends the line, and
/// a line of any length is read whole. `buffer` and `capacity` belong to
/// getline: the caller keeps them across lines and frees `buffer` with
/// std::free. False at end of input or on a read error.
bool readOutputLine(FILE* stream, char*& buffer, std::size_t& capacity,
                    std::string& line);

/// Makes sure descriptors 0, 1 and 2 are open, putting /dev/null on any that
/// is closed. Call it first thing: a descriptor left closed by whoever started
/// the program would be handed out by the next pipe or file it opens, and
/// every tool it starts would inherit the gap and hand it to the first file
/// or device that tool opens, then write its own messages into it.
void openStandardDescriptors();

/// Returns `text` as one shell word: inside '...', each ' written as '\''.
/// The shell then hands the text to the tool unchanged as one argument and
/// expands nothing in it.
std::string shellQuote(const std::string& text);

#endif  // KELVARO_COMMAND_H_
