// SPDX-License-Identifier: GPL-2.0-or-later
#ifndef KELVARO_COMMAND_H_
#define KELVARO_COMMAND_H_

#include <limits.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

/// The lines of a byte stream that arrives in pieces: bytes go in at
/// space() (room() of them, after makeRoom()), added() counts them, and
/// nextLine() hands out each whole line as a command's output is read:
/// newline kept (the last line, at the end of the input, may have none),
/// and a NUL byte ends the line. Lines of any length are kept whole, in a
/// buffer that grows with malloc, so that a line too long for memory is a
/// failure of the read (ENOMEM) rather than the end of the run.
class LineBuffer {
 public:
  LineBuffer() = default;
  ~LineBuffer();
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;

  /// The next whole line, or what is left at the end of the input; false
  /// when neither is there yet. `line` is valid until the next call.
  bool nextLine(std::string_view& line);
  /// Makes room for at least one more piece; false when memory ran out.
  bool makeRoom();
  char* space() { return buffer + end; }
  std::size_t room() const { return capacity - end; }
  /// `count` bytes were put at space(); 0 means the input has ended.
  void added(std::size_t count);
  bool atEnd() const { return ended; }

 private:
  // The bytes not yet handed out: buffer[start, end).
  char* buffer = nullptr;
  std::size_t capacity = 0;
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t scanned = 0;  // buffer[start, scanned) holds no newline
  bool ended = false;
};

/// How one run of a tool ended.
struct ToolResult {
  /// The tool's wait status, when it ended by itself and was reaped; none
  /// when it was ended at the time limit or never started.
  std::optional<int> waitStatus;
  /// It was still running at the time limit, and its process group was
  /// sent SIGTERM and, after a grace, SIGKILL while any member was left.
  bool timedOut = false;
  /// It ended by itself, but a process it started still held its standard
  /// output or error a second later: the group was sent SIGKILL, and the
  /// run goes on with the tool's own status.
  bool outputHeld = false;
  /// A process of its group had not ended a grace after SIGKILL (a process
  /// waiting on a disk, in state D, cannot be ended): it is left behind,
  /// and holds nothing of ours but its ends of two closed pipes.
  bool leftBehind = false;
  /// The time limit the run had, in seconds; 0: none.
  int timeLimitSeconds = 0;
};

/// Passes on what a tool writes on its standard error to ours, one piece at
/// a time, without ever blocking: the owner polls source() for input while
/// wantsInput(), and standard error for room (POLLOUT) while pending().
/// Owns the source descriptor, which must be non-blocking.
class MessageRelay {
 public:
  MessageRelay() = default;
  ~MessageRelay() { close(); }
  MessageRelay(const MessageRelay&) = delete;
  MessageRelay& operator=(const MessageRelay&) = delete;

  /// REQUIRES: no source yet.
  void open(int source) { from = source; }
  int source() const { return from; }
  bool wantsInput() const { return from != -1 && size == 0; }
  bool pending() const { return size > 0; }
  /// The source has ended and all it said was passed on.
  bool atEnd() const { return from == -1 && size == 0; }
  /// Reads one piece; closes the source at its end or on a read error.
  void take();
  /// Writes what standard error takes of the piece now. On a failure other
  /// than a full descriptor the piece is lost, as it would have been had the
  /// tool written there itself.
  void give();
  /// True when something still holds the source open: it does not reach
  /// its end within what a pipe holds. Reads and drops what it finds.
  bool heldOpen();
  /// Drops the piece not yet passed on; reading goes on.
  void drop();
  /// Drops what was not passed on and closes the source.
  void close();

 private:
  int from = -1;
  char piece[PIPE_BUF];
  std::size_t start = 0;
  std::size_t size = 0;
};

/// Runs one program directly, without a shell, and reads what it prints.
/// The program gets the argument vector as given, /dev/null as standard
/// input, a pipe that we read as standard output, and a second pipe as
/// standard error, which we pass on to our own standard error as it comes
/// (so that a process left behind holds no descriptor of our caller's). It
/// has no other descriptor, a process group of its own, default signal
/// dispositions and an empty signal mask. Owns the pipes and the child:
/// finish(), or else the destructor, closes our end and waits for it.
/// REQUIRES: reapWhatToolsLeave() was called, else the ended members of a
/// group whose leader went first stay as zombies and count as left behind.
///
/// One wait serves both readLine and finish: every pass polls the output,
/// the standard error, our standard error while text waits to be passed on,
/// and the program's end, and then checks the clock, whatever poll said.
/// A run costs at most the time limit, the grace after SIGTERM and the
/// grace after SIGKILL; once the program has ended, a process it started
/// may hold its output a second, and the grace after SIGKILL, no longer.
class Command {
 public:
  /// Starts `program` (a path such as "./smartctl", also its argv[0]) with
  /// `arguments` after it. `timeLimitSeconds` counts from the start; 0 is no
  /// limit.
  Command(const char* program, const std::vector<std::string>& arguments,
          int timeLimitSeconds = 0);
  ~Command();
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  /// The errno value that kept the program from being started or executed
  /// (no descriptor, no process, no such file, no permission, a bad
  /// interpreter, an exec format error, no memory to set the start up); 0
  /// once it started.
  int startError() const { return startFailure; }
  /// Reads the next output line, newline kept (the last may have none); a NUL
  /// byte ends the line. Lines of any length are read whole. False at the end
  /// of the output, on a read error (readError() then says which), at the
  /// time limit, a second after the program ended while another process
  /// holds the output, or if the program never started. `line` is valid
  /// until the next call.
  bool readLine(std::string_view& line);
  /// The errno value of the read error that ended the output, 0 if none;
  /// ENOMEM when a line would not fit in memory.
  int readError() const { return failure; }
  /// Closes our end of the output and waits for the program until the time
  /// limit; at the limit, ends its process group (SIGTERM, a grace, SIGKILL
  /// when any member is left, a grace) and waits no longer. Only the first
  /// call waits; later ones return the same result.
  ToolResult finish();
  /// The program's process id, also its process group's, or -1 when it
  /// never started.
  int processId() const { return pid; }

 private:
  // Where the run stands.
  enum class Stage {
    kRunning,      // the program runs, within the time limit
    kEnded,        // it ended; its output may still be open for a while
    kTerminating,  // the group was sent SIGTERM at the time limit
    kKilling,      // the group was sent SIGKILL
    kDone,         // nothing more to wait for
  };

  // Makes the pipes and starts the program; sets startFailure on failure.
  void start(const char* program, const std::vector<std::string>& arguments);
  // Waits until the output can be read (when `forOutput`) or the run is
  // done, passing on standard error meanwhile; true when the output can be
  // read.
  bool await(bool forOutput);
  // One pass of the wait: polls what there is to poll until the next moment
  // that matters, handles what is ready, then moves the stage on.
  bool pass(bool forOutput);
  // Moves the stage on by the clock and by what is left of the group.
  void advance(std::chrono::steady_clock::time_point now);
  // Reaps the program, if it has ended, keeping its status.
  void reapProgram();
  // Reaps what has ended of the group; true once none of it is left.
  bool groupGone();
  void killGroup(int signal, Stage next,
                 std::chrono::steady_clock::time_point now);

  int pid = -1;
  int startFailure = 0;
  int output = -1;     // our end of the child's standard output
  int exitWatch = -1;  // readable once the child has ended; -1 if none
  MessageRelay messages;
  bool limited = false;
  std::chrono::steady_clock::time_point deadline;
  Stage stage = Stage::kRunning;
  // When the present stage ends, for every stage but kRunning.
  std::chrono::steady_clock::time_point stageEnd;
  bool programGone = false;  // reaped, or lost to another reaper
  bool finished = false;
  int look = 1;  // ms between looks at the end, without a process descriptor
  ToolResult result;

  LineBuffer lines;
  int failure = 0;
};

/// Why `path` is not there to be run as a tool, in words for a person:
/// empty when it is a regular file (after symbolic links), else what is
/// wrong ("No such file or directory", "not a regular file", ...). Whether
/// it can be executed is for the start to find out.
std::string toolProblem(const char* path);

/// Makes each signal that ends the program at its default (SIGHUP, SIGINT,
/// SIGQUIT, SIGPIPE, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
/// SIGXCPU, SIGXFSZ), unless it is ignored, first end the process group of
/// the tool then running, which would not see it otherwise: the signal is
/// passed on, and a group not gone after a short grace gets SIGKILL. Then
/// the program ends as before.
void passOnEndingSignals();

/// Makes the process the reaper of what its tools leave running once their
/// parents are gone, so that a group whose members have all ended is gone,
/// and not kept as zombies by an init that does not reap them: Command
/// tells a group's end by it. Call it at start-up.
void reapWhatToolsLeave();

/// Ends the process group of the tool now running, if any: SIGTERM, a short
/// grace, SIGKILL. Async-signal-safe and allocates nothing: the hook of
/// every early end of the run (runFirstAtEarlyEnd).
void endRunningTool();

/// The time limit of every tool run from now on, in seconds; 0: none.
void setToolTimeLimit(int seconds);

/// "the time limit of N s" for a limit of `seconds`, as the messages on a
/// run past it name it.
std::string timeLimitText(int seconds);

/// Runs `tool` (a relative name such as "./blkid") with `arguments` under
/// the time limit, and hands each line of its output to `takeLine` as
/// Command::readLine gives it. Stops the run with an "[ERROR] " line when
/// `tool` is not there (it is checked just before the run first needs it),
/// when it cannot be started or executed, and when its output cannot be
/// read whole. What the end of the run means is the caller's to decide.
ToolResult runTool(const char* tool, const std::vector<std::string>& arguments,
                   const std::function<void(std::string_view)>& takeLine);

/// Stops the run with an "[ERROR] " line unless `tool`, run for the disk
/// `disk` (empty for none), ended by itself: when it ran past the time limit
/// (with a note when it is left behind) or was ended by a signal.
void stopUnlessEnded(const char* tool, const std::string& disk,
                     const ToolResult& result);

/// Puts /dev/null on descriptor 0 or 2 when it is closed. Call it first
/// thing: a descriptor left closed by whoever started the program would be
/// handed out by the next pipe or file it opens. A closed standard output is
/// left closed, for the caller to treat as the write error it is
/// (standardOutputIsOpen). False when /dev/null could not be opened.
bool openStandardDescriptors();

/// False when descriptor 1 is closed.
bool standardOutputIsOpen();

#endif  // KELVARO_COMMAND_H_
