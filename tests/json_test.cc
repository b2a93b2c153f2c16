// SPDX-License-Identifier: GPL-2.0-or-later
#include "json.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "test_util.h"

namespace {

// U+FFFD, which stands for each byte that is not part of a well-formed
// sequence.
const std::string R = "\xef\xbf\xbd";

// Well-formed sequences pass unchanged; every other byte is replaced, one
// U+FFFD each; the quote, the backslash and the control characters are
// escaped, and nothing else is.
TEST(JsonString, KeepsWellFormedUtf8AndReplacesEveryOtherByte) {
  const struct {
    const char* name;
    std::string bytes;
    std::string json;
  } cases[] = {
      {"empty", "", "\"\""},
      {"plain", "WDC WD40EFRX-68N32N0", "\"WDC WD40EFRX-68N32N0\""},
      {"quote and backslash", "3.5\" a\\b", "\"3.5\\\" a\\\\b\""},
      {"slash kept", "/dev/sda", "\"/dev/sda\""},
      {"short escapes", "\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {"other C0 controls", "\x01\x1b[\x1f", "\"\\u0001\\u001b[\\u001f\""},
      {"NUL inside", std::string("a\0b", 3), "\"a\\u0000b\""},
      {"DEL", "\x7f", "\"\\u007f\""},
      {"C1 controls", "\xc2\x80\xc2\x85\xc2\x9f", "\"\\u0080\\u0085\\u009f\""},
      {"no-break space kept", "\xc2\xa0", "\"\xc2\xa0\""},
      {"two bytes", "\xc3\xa9\xdf\xbf", "\"\xc3\xa9\xdf\xbf\""},
      {"three bytes", "\xe0\xa0\x80\xe2\x82\xac\xed\x9f\xbf\xee\x80\x80",
       "\"\xe0\xa0\x80\xe2\x82\xac\xed\x9f\xbf\xee\x80\x80\""},
      {"noncharacter kept", "\xef\xbf\xbf", "\"\xef\xbf\xbf\""},
      {"U+FFFD itself kept", R, "\"" + R + "\""},
      {"four bytes", "\xf0\x90\x80\x80\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf",
       "\"\xf0\x90\x80\x80\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\""},
      {"stray continuation bytes", "a\x80\xbf", "\"a" + R + R + "\""},
      {"C0 and C1 never lead", "\xc0\xaf\xc1\xbf", "\"" + R + R + R + R + "\""},
      {"overlong three bytes", "\xe0\x80\xaf\xe0\x9f\xbf",
       "\"" + R + R + R + R + R + R + "\""},
      {"overlong four bytes", "\xf0\x8f\xbf\xbf", "\"" + R + R + R + R + "\""},
      {"surrogates", "\xed\xa0\x80\xed\xbf\xbf",
       "\"" + R + R + R + R + R + R + "\""},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\"" + R + R + R + R + "\""},
      {"F5 to FF never lead", "\xf5\x80\x80\x80\xfe\xff",
       "\"" + R + R + R + R + R + R + "\""},
      {"cut short at the end", "\xe2\x82", "\"" + R + R + "\""},
      {"cut short by ASCII",
       "\xf0\x9f\x98"
       "A",
       "\"" + R + R + R + "A\""},
      {"cut short by a lead", "\xc3\xc3\xa9", "\"" + R + "\xc3\xa9\""},
      {"cut short by a quote", "\xe2\"", "\"" + R + "\\\"\""},
      {"continuation after a whole sequence", "\xc3\xa9\xa9",
       "\"\xc3\xa9" + R + "\""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.json, jsonString(c.bytes)) << c.name;
}

// A sequence that the end of the text cuts short is cut short even when the
// text is a view into a longer buffer whose next bytes would complete it:
// nothing past the view's end is read.
TEST(JsonString, ReadsNothingPastTheEndOfAView) {
  const std::string sequences[] = {"\xc3\xa9", "\xe2\x82\xac", "\xed\x9f\xbf",
                                   "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf"};
  for (const std::string& sequence : sequences) {
    const std::string buffer = "ab" + sequence + sequence + "z";
    for (std::size_t from : {std::size_t{0}, std::size_t{2}}) {
      for (std::size_t cut = 1; cut < sequence.size(); ++cut) {
        const std::size_t to = 2 + sequence.size() + cut;
        const std::string_view view(buffer.data() + from, to - from);
        std::string expected =
            "\"" + buffer.substr(from, 2 + sequence.size() - from);
        for (std::size_t i = 0; i < cut; ++i) expected += R;
        EXPECT_EQ(expected + "\"", jsonString(view))
            << testing::PrintToString(sequence) << " from " << from
            << ", cut after " << cut;
      }
    }
  }
}

// The writer places the separators; nesting and empty containers come out
// as written.
TEST(JsonWriter, WritesNestedValuesInOrder) {
  JsonWriter json;
  json.beginObject();
  json.key("kelvaro");
  json.beginObject();
  json.key("version");
  json.string("1.1.0");
  json.endObject();
  json.key("disks");
  json.beginArray();
  json.beginObject();
  json.key("capacity_bytes");
  json.number(18446744073709551615u);
  json.key("error_count");
  json.number(0);
  json.key("model_family");
  json.null();
  json.key("notes");
  json.beginArray();
  json.endArray();
  json.key("failing");
  json.boolean(false);
  json.key("timed_out");
  json.boolean(true);
  json.endObject();
  json.beginArray();
  json.string("a");
  json.null();
  json.endArray();
  json.endArray();
  json.key("left_out");
  json.beginArray();
  json.endArray();
  json.key("q\"\n");
  json.beginObject();
  json.endObject();
  json.endObject();
  EXPECT_EQ(
      "{\"kelvaro\": {\"version\": \"1.1.0\"}, \"disks\": "
      "[{\"capacity_bytes\": 18446744073709551615, \"error_count\": 0, "
      "\"model_family\": null, \"notes\": [], \"failing\": false, "
      "\"timed_out\": true}, [\"a\", null]], \"left_out\": [], "
      "\"q\\\"\\n\": {}}",
      json.text());
}

TEST(JsonWriter, WritesOneValueAlone) {
  const struct {
    const char* name;
    void (*write)(JsonWriter&);
    const char* text;
  } cases[] = {
      {"string", [](JsonWriter& j) { j.string("\xff"); }, "\"\xef\xbf\xbd\""},
      {"number", [](JsonWriter& j) { j.number(0); }, "0"},
      {"true", [](JsonWriter& j) { j.boolean(true); }, "true"},
      {"null", [](JsonWriter& j) { j.null(); }, "null"},
      {"object",
       [](JsonWriter& j) {
         j.beginObject();
         j.endObject();
       },
       "{}"},
      {"array",
       [](JsonWriter& j) {
         j.beginArray();
         j.number(1);
         j.number(2);
         j.endArray();
       },
       "[1, 2]"},
  };
  for (const auto& c : cases) {
    JsonWriter json;
    c.write(json);
    EXPECT_EQ(c.text, json.text()) << c.name;
  }
}

// Bytes worth trying after one another: ASCII, the quote, the backslash and
// controls, and each edge of the ranges that decide whether a sequence is
// well-formed.
constexpr unsigned char kEdgeBytes[] = {
    0x00, 0x09, 0x1f, 0x20, 0x22, 0x41, 0x5c, 0x7f, 0x80, 0x8f, 0x90,
    0x9f, 0xa0, 0xbf, 0xc0, 0xc1, 0xc2, 0xdf, 0xe0, 0xe1, 0xec, 0xed,
    0xee, 0xef, 0xf0, 0xf1, 0xf3, 0xf4, 0xf5, 0xfe, 0xff};

// Every byte alone, every pair of bytes, and many random runs of edge bytes,
// each written as one element of an array: Python's strict reader takes the
// array, and finds in each element what its own strict UTF-8 decoder gives
// the bytes once each byte it cannot place is U+FFFD.
TEST(JsonString, StrictReaderAgreesOnHostileBytes) {
  std::vector<std::string> inputs;
  for (int first = 0; first < 256; ++first) {
    inputs.push_back(std::string(1, static_cast<char>(first)));
    for (int second = 0; second < 256; ++second)
      inputs.push_back({static_cast<char>(first), static_cast<char>(second)});
  }
  std::mt19937 random(20261222);
  std::uniform_int_distribution<std::size_t> length(1, 12);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kEdgeBytes - 1);
  for (int i = 0; i < 20000; ++i) {
    std::string bytes;
    for (std::size_t n = length(random); n > 0; --n)
      bytes += static_cast<char>(kEdgeBytes[pick(random)]);
    inputs.push_back(bytes);
  }
  JsonWriter json;
  json.beginArray();
  for (const std::string& bytes : inputs) json.string(bytes);
  json.endArray();

  // Both editions' tests may run at once: each gets a directory of its own.
  std::string dir = testing::TempDir() + "kelvaro-json-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir.data()));
  {
    std::ofstream hex(dir + "/inputs.hex");
    for (const std::string& bytes : inputs) {
      for (const char c : bytes) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(c));
        hex << pair;
      }
      hex << '\n';
    }
    std::ofstream(dir + "/doc.json", std::ios::binary) << json.text();
  }
  const auto lines =
      readAll("python3 " + shellQuote(fixture("../json_check.py")) +
              " strings " + shellQuote(dir + "/inputs.hex") + " " +
              shellQuote(dir + "/doc.json") + " 2>&1; echo status $?");
  std::filesystem::remove_all(dir);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ("status 0\n", lines.back());
  for (std::size_t i = 0; i + 1 < lines.size() && i < 20; ++i)
    ADD_FAILURE() << lines[i];
}

}  // namespace
