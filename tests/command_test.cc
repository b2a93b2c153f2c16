#include "command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "test_util.h"

// The shell must hand the tool exactly one argument, whatever the text.
TEST(ShellQuote, ShellSeesOneUnchangedWord) {
  const char* const texts[] = {"/dev/sda", "",      "a b",      "it's",
                               "'",        "''",    "$(echo x)", "`echo x`",
                               "a\"b",     "*",     "back\\slash", "-n",
                               "${IFS}",   "a;b|c&d>e", "a\tb"};
  for (const char* text : texts) {
    const auto lines = readAll("printf '[%s]' " + shellQuote(text));
    ASSERT_EQ(1u, lines.size()) << "text: " << text;
    EXPECT_EQ("[" + std::string(text) + "]", lines[0]) << "text: " << text;
  }
}

TEST(Command, ReadsLinesAsPrinted) {
  const struct {
    const char* name;
    const char* commandLine;
    std::vector<std::string> lines;
  } cases[] = {
      {"newline kept", "printf 'a\\nb\\n'", {"a\n", "b\n"}},
      {"last line unterminated", "printf 'a\\nb'", {"a\n", "b"}},
      {"NUL ends the line", "printf 'ab\\000cd\\nef\\n'", {"ab", "ef\n"}},
      {"CR stays", "printf 'a\\r\\n'", {"a\r\n"}},
      {"empty lines", "printf '\\n\\n'", {"\n", "\n"}},
      {"nothing printed", "true", {}},
      {"missing tool counts as started", "./no-such-tool 2>/dev/null", {}},
      {"long line whole", "printf '%0100000d\\n' 0",
       {std::string(100000, '0') + "\n"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.lines, readAll(c.commandLine)) << c.name;
}

TEST(Command, CloseWaitsAndEndsReading) {
  Command command("printf 'x\\n'; exit 3");
  ASSERT_TRUE(command.started());
  std::string line;
  ASSERT_TRUE(command.readLine(line));
  const int status = command.close();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(3, WEXITSTATUS(status));
  EXPECT_FALSE(command.started());
  EXPECT_FALSE(command.readLine(line));
  EXPECT_EQ(-1, command.close());
}

// close() hands back how the command ended, once its output has been read.
TEST(Command, CloseGivesTheWaitStatus) {
  const struct {
    const char* commandLine;
    bool exited;
    int code;  // exit status, or the signal that ended it
  } cases[] = {
      {"true", true, 0},
      {"printf 'a\\nb\\n'; exit 4", true, 4},
      {"./no-such-tool 2>/dev/null", true, 127},
      {"kill -KILL $$", false, SIGKILL},
  };
  for (const auto& c : cases) {
    Command command(c.commandLine);
    ASSERT_TRUE(command.started()) << c.commandLine;
    std::string line;
    while (command.readLine(line)) {
    }
    const int status = command.close();
    EXPECT_EQ(c.exited, WIFEXITED(status)) << c.commandLine;
    EXPECT_EQ(c.code, c.exited ? WEXITSTATUS(status) : WTERMSIG(status))
        << c.commandLine;
  }
}

// A failure to read must never look like the end of the input: a reader
// that took it for the end would lose the lines that follow.
TEST(LineReader, TellsAReadErrorFromTheEnd) {
  const std::string dir = testing::TempDir();
  FILE* directory = std::fopen(dir.c_str(), "r");  // opens, cannot be read
  ASSERT_NE(nullptr, directory) << dir;
  {
    LineReader reader(directory);
    std::string_view line;
    EXPECT_FALSE(reader.next(line));
    EXPECT_EQ(EISDIR, reader.error());
    EXPECT_FALSE(reader.next(line)) << "reading stays over after a failure";
  }
  std::fclose(directory);

  std::string text = "a\nb";
  FILE* memory = fmemopen(text.data(), text.size(), "r");
  ASSERT_NE(nullptr, memory);
  {
    LineReader reader(memory);
    std::string_view line;
    ASSERT_TRUE(reader.next(line));
    EXPECT_EQ("a\n", line);
    ASSERT_TRUE(reader.next(line));
    EXPECT_EQ("b", line);
    EXPECT_FALSE(reader.next(line));
    EXPECT_EQ(0, reader.error());
  }
  std::fclose(memory);
}

TEST(Command, ReadErrorIsNoneAtTheEndOfTheOutput) {
  Command command("printf 'x\\ny'");
  std::string line;
  while (command.readLine(line)) {
  }
  EXPECT_EQ(0, command.readError());
}

// What is wrong with a tool, in the words the error line shows.
TEST(ToolProblem, NamesWhatKeepsAToolFromRunning) {
  const std::string dir = testing::TempDir() + "kelvaro-tool-XXXXXX";
  std::string made = dir;
  ASSERT_NE(nullptr, mkdtemp(made.data()));
  const auto path = [&](const char* name) { return made + "/" + name; };
  std::ofstream(path("runnable")) << "#!/bin/sh\n";
  std::ofstream(path("plain")) << "text\n";
  chmod(path("runnable").c_str(), 0755);
  chmod(path("plain").c_str(), 0644);
  mkdir(path("folder").c_str(), 0755);
  ASSERT_EQ(0, symlink("runnable", path("link").c_str()));
  ASSERT_EQ(0, symlink("nowhere", path("dangling").c_str()));
  const struct {
    const char* name;
    std::string problem;
  } cases[] = {
      {"runnable", ""},
      {"link", ""},
      {"missing", std::strerror(ENOENT)},
      {"dangling", std::strerror(ENOENT)},
      {"folder", "not a regular file"},
      {"plain", std::strerror(EACCES)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.problem, toolProblem(path(c.name).c_str())) << c.name;
  std::filesystem::remove_all(made);
}
