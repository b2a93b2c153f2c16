#include "output.h"

#include <gtest/gtest.h>

#include <string>

#include "test_util.h"

// A note shows a value exactly, whatever bytes it holds, and never sends a
// control byte to the terminal.
TEST(VisiblyQuoted, ShowsEveryByteVisibly) {
  const struct {
    std::string text;
    const char* shown;
  } cases[] = {
      {"2d0807b6-bc93-4386-b381-6fc7d9cb75ba",
       "\"2d0807b6-bc93-4386-b381-6fc7d9cb75ba\""},
      {"", "\"\""},
      {"1a2b\r", "\"1a2b\\r\""},
      {"a b\t", "\"a b\\t\""},
      {"\"q\" \\", "\"\\\"q\\\" \\\\\""},
      {"\x1b[2J\n", "\"\\x1b[2J\\n\""},
      {std::string("a\0b", 3), "\"a\\x00b\""},
      {"\xff\x7f", "\"\\xff\\x7f\""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.shown, visiblyQuoted(c.text)) << c.shown;
}

TEST(PrintLine, WritesTheLineWhole) {
  CoutCapture out;
  printLine("Capacity:      ", 18446744073709551615u);
  printLine("ModelName |", std::string("M"), '|');
  printLine();
  EXPECT_EQ("Capacity:      18446744073709551615\nModelName |M|\n\n",
            out.text());
}
