#include "command.h"

#include <gtest/gtest.h>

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
  command.close();
  EXPECT_FALSE(command.started());
  EXPECT_FALSE(command.readLine(line));
}
