// SPDX-License-Identifier: GPL-2.0-or-later
#include "prometheus.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A label value reads back as the bytes it was made of, made valid UTF-8:
// only the three characters the format names are escaped.
TEST(LabelValue, EscapesWhatTheFormatNamesAndMakesValidUtf8) {
  const struct {
    const char* name;
    std::string bytes;
    std::string label;
  } cases[] = {
      {"plain", "/dev/sda", "/dev/sda"},
      {"backslash", "a\\b", "a\\\\b"},
      {"double quote", "a\"b", "a\\\"b"},
      {"line feed", "a\nb", "a\\nb"},
      {"other controls as they are", "\t\r\x01\x7f", "\t\r\x01\x7f"},
      {"UTF-8 kept", "caf\xc3\xa9 \xf0\x9f\x92\xbe",
       "caf\xc3\xa9 \xf0\x9f\x92\xbe"},
      {"each invalid byte one U+FFFD", "a\xff\xc3(",
       "a\xef\xbf\xbd\xef\xbf\xbd("},
      {"surrogate", "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"cut short at the end", "x\xe2\x82", "x\xef\xbf\xbd\xef\xbf\xbd"},
      {"NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.label, labelValue(c.bytes)) << c.name;
}

// Each family has its HELP and TYPE lines before its samples, a sample
// without labels has no braces, and a HELP text cannot end its line early.
TEST(PrometheusWriter, WritesFamiliesAndSamples) {
  PrometheusWriter writer;
  writer.family("a_total", PrometheusWriter::Type::kCounter,
                "Counts a\nthing \\ here \"quoted\".");
  writer.sample({{"disk", "/dev/sda"}, {"x", "\"q\""}}, std::uint64_t{7});
  writer.sample({{"disk", "/dev/sdb"}}, std::uint64_t{18446744073709551615u});
  writer.family("b_seconds", PrometheusWriter::Type::kGauge, "B.");
  writer.sample({}, secondsValue(1.5));
  writer.family("c", PrometheusWriter::Type::kGauge, "No samples.");
  EXPECT_EQ(
      "# HELP a_total Counts a\\nthing \\\\ here \"quoted\".\n"
      "# TYPE a_total counter\n"
      "a_total{disk=\"/dev/sda\",x=\"\\\"q\\\"\"} 7\n"
      "a_total{disk=\"/dev/sdb\"} 18446744073709551615\n"
      "# HELP b_seconds B.\n"
      "# TYPE b_seconds gauge\n"
      "b_seconds 1.500000\n"
      "# HELP c No samples.\n"
      "# TYPE c gauge\n",
      writer.text());
}

TEST(SecondsValue, GivesMicroseconds) {
  const struct {
    double seconds;
    const char* text;
  } cases[] = {{0, "0.000000"},
               {0.0000014, "0.000001"},
               {12.25, "12.250000"},
               {1798226540.696175, "1798226540.696175"}};
  for (const auto& c : cases) EXPECT_EQ(c.text, secondsValue(c.seconds));
}

}  // namespace
