// SPDX-License-Identifier: GPL-2.0-or-later
#include "member_text.h"

// Cuts one member's value out of a line and reads it as text or as a bounded number. The functions
// share no state. memberValue leaves a string's quotes on, which unquoteText takes off, while
// leadingCount needs digits at the start.
bool memberValue(std::string_view line, std::string_view key,
                 std::string& value) {
  const std::size_t at = line.find(key);
  if (at == std::string_view::npos) return false;
  std::string_view rest = line.substr(at + key.size());
  const std::size_t last = rest.find_last_not_of(" \t\r\n");
  rest = last == std::string_view::npos ? std::string_view()
                                        : rest.substr(0, last + 1);
  // White space had to go first, or a line end would hide the comma.
  if (!rest.empty() && rest.back() == ',') rest.remove_suffix(1);
  value.assign(rest);
  return true;
}

std::string unquoteText(std::string_view value) {
  if (value.size() < 2 || value.front() != '"' || value.back() != '"')
    return std::string(value);
  const std::string_view inner = value.substr(1, value.size() - 2);
  std::string text;
  text.reserve(inner.size());
  for (std::size_t i = 0; i < inner.size(); ++i) {
    const char next = i + 1 < inner.size() ? inner[i + 1] : '\0';
    // Both characters are consumed together, so an escaped backslash cannot begin another escape.
    if (inner[i] == '\\' && (next == '"' || next == '\\' || next == '/')) {
      text += next;
      ++i;
      continue;
    }
    text += inner[i];
  }
  return text;
}

std::uint64_t leadingCount(std::string_view text, std::uint64_t max) {
  std::size_t i = text.find_first_not_of(" \t\n\v\f\r");
  if (i == std::string_view::npos) return 0;
  if (text[i] == '-') return 0;
  if (text[i] == '+') ++i;
  std::uint64_t count = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const unsigned digit = static_cast<unsigned>(text[i] - '0');
    // Tested before multiplying, which could pass max: with max 255, count 25 and digit 6, (255 -
    // 6) / 10 is 24, so 255 comes back.
    if (count > (max - digit) / 10) return max;
    count = count * 10 + digit;
  }
  return count;
}
