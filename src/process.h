// SPDX-License-Identifier: GPL-2.0-or-later
#ifndef KELVARO_PROCESS_H_
#define KELVARO_PROCESS_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "line_buffer.h"
#include "stderr_relay.h"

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
  /// The processes that the tool started outside its group (with setsid,
  /// say) and that had not ended a grace after SIGKILL either: left
  /// behind, as the group's, and not waited for again by later runs.
  std::vector<int> strayLeftBehind;
  /// The time limit the run had, in seconds; 0: none.
  int timeLimitSeconds = 0;
};

/// How a program is started when not by its own name: `file` is the path
/// the system executes, such as one that names a descriptor the program
/// was checked by, and `leading` the words that stand before the arguments
/// in place of the program's name (a script's interpreter line and the
/// script); none: the name alone.
struct Executable {
  std::string file;
  std::vector<std::string> leading;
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
/// Once the program has ended and its output is closed, what it left
/// running, in its group or, started with setsid, outside it, is ended as
/// at the time limit.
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
  /// `arguments` after it, or, when `executable` is given, the file it
  /// names with its leading words before the arguments. `timeLimitSeconds`
  /// counts from the start; 0 is no limit.
  Command(const char* program, const std::vector<std::string>& arguments,
          int timeLimitSeconds = 0, const Executable* executable = nullptr);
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
  void start(const char* program, const std::vector<std::string>& arguments,
             const Executable* executable);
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
  // The program's pid while it is not reaped, else -1.
  int unreaped() const;
  // Reaps what has ended of the group, and of what the program started
  // outside it (our children once their parents are gone, since we are
  // their subreaper); true once none of it is left.
  bool allGone();
  // Once the program has ended: done when nothing it started is left, else
  // ends the rest as at the time limit (SIGTERM, a grace, SIGKILL).
  void endWhatIsLeft(std::chrono::steady_clock::time_point now);
  void killGroup(int signal, Stage next,
                 std::chrono::steady_clock::time_point now);

  int pid = -1;
  // When it started, in processStart's ticks (read just before): what it
  // starts later is its own.
  unsigned long long started = 0;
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
  // The end is to be looked for: the process descriptor said it came, or
  // poll cannot watch it.
  bool lookForEnd = false;
  bool outputClosed = false;  // poll saw every writer of the output close
  ToolResult result;

  LineBuffer lines;
  int failure = 0;
};

#endif  // KELVARO_PROCESS_H_
