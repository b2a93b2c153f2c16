#ifndef KELVARO_COMMAND_H_
#define KELVARO_COMMAND_H_

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

/// Reads a stdio stream one line at a time with getline, keeping one buffer
/// across lines so that a long input does not allocate once per line. Lines
/// of any length are read whole. Tells the end of the input from a failure
/// to read it: a read error, or memory running out for a long line. Does not
/// own the stream.
class LineReader {
 public:
  explicit LineReader(FILE* input) : stream(input) {}
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  /// The next line exactly as read: newline kept (the last line may have
  /// none), NUL bytes kept. Valid until the next call. False at the end of
  /// the input or on a failure.
  bool next(std::string_view& line);
  /// The errno value of the failure that ended reading; 0 while reading
  /// goes on and after a clean end.
  int error() const { return failure; }

 private:
  FILE* stream;
  char* buffer = nullptr;
  std::size_t capacity = 0;
  int failure = 0;
};

/// Reads the next line of `reader` the way a command's output is read:
/// newline kept (the last line may have none), and a NUL byte ends the line.
/// False at the end of the input or on a failure (reader.error() tells).
bool readOutputLine(LineReader& reader, std::string& line);

/// Runs one command line through the system shell (popen) with its standard
/// output piped to us; its standard error is left alone, and its standard
/// input is ours, which the program keeps on /dev/null. Owns the pipe:
/// close(), or else the destructor, waits for the command (pclose). Only
/// close() hands back the command's wait status.
class Command {
 public:
  explicit Command(const std::string& commandLine);
  ~Command();
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  /// False when no pipe or child process could be had.
  bool started() const { return stream != nullptr; }
  /// Reads the next output line, newline kept (the last may have none); a NUL
  /// byte ends the line. Lines of any length are read whole. False at the end
  /// of the output, on a read error (readError() then says which), or if the
  /// command never started.
  bool readLine(std::string& line);
  /// The errno value of the read error that ended the output, 0 if none.
  int readError() const { return reader.error(); }
  /// Closes the pipe and waits for the command. Returns its wait status as
  /// pclose gives it, or -1 when it never started or was closed before.
  int close();

 private:
  FILE* stream;
  LineReader reader;
};

/// Why `path` cannot be run as a tool, for a person to read: empty when it
/// is a regular file (after symbolic links) that we may execute, else what
/// is wrong ("No such file or directory", "not a regular file", ...).
std::string toolProblem(const char* path);

/// Puts /dev/null on descriptor 0 or 2 when it is closed, and on standard
/// input in any case. Call it first thing: a descriptor left closed by
/// whoever started the program would be handed out by the next pipe or file
/// it opens. A closed standard output is left closed, for the caller to
/// treat as the write error it is (standardOutputIsOpen). The program reads
/// nothing from its standard input, and no tool may read the caller's.
/// False when /dev/null could not be opened.
bool openStandardDescriptors();

/// False when descriptor 1 is closed.
bool standardOutputIsOpen();

/// Returns `text` as one shell word: inside '...', each ' written as '\''.
/// The shell then hands the text to the tool unchanged as one argument and
/// expands nothing in it.
std::string shellQuote(const std::string& text);

#endif  // KELVARO_COMMAND_H_
