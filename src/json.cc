// SPDX-License-Identifier: GPL-2.0-or-later
#include "json.h"

#include <cassert>

namespace {

// A lead byte of a multi-byte UTF-8 sequence. The range its second byte
// must fall in is what rules out overlong forms (after E0 and F0),
// surrogates (after ED) and code points past U+10FFFF (after F4); every
// further byte is a continuation byte, 80 to BF. C0, C1 and F5 to FF lead
// nothing: what they would start is overlong or past U+10FFFF.
struct Lead {
  unsigned char first;
  unsigned char last;
  std::size_t length;
  unsigned char secondLow;
  unsigned char secondHigh;
};
constexpr Lead kLeads[] = {
    {0xc2, 0xdf, 2, 0x80, 0xbf}, {0xe0, 0xe0, 3, 0xa0, 0xbf},
    {0xe1, 0xec, 3, 0x80, 0xbf}, {0xed, 0xed, 3, 0x80, 0x9f},
    {0xee, 0xef, 3, 0x80, 0xbf}, {0xf0, 0xf0, 4, 0x90, 0xbf},
    {0xf1, 0xf3, 4, 0x80, 0xbf}, {0xf4, 0xf4, 4, 0x80, 0x8f},
};
constexpr unsigned char kContinuationLow = 0x80;
constexpr unsigned char kContinuationHigh = 0xbf;

// U+FFFD REPLACEMENT CHARACTER, which stands for each byte that is not part
// of a well-formed sequence.
constexpr std::string_view kReplacement = "\xef\xbf\xbd";

// The C1 control characters U+0080 to U+009F are C2 80 to C2 9F.
constexpr unsigned char kC1Lead = 0xc2;
constexpr unsigned char kC1Last = 0x9f;
// Below the blank are the C0 control characters; from 80 on, each byte is
// part of a multi-byte sequence, or of none.
constexpr unsigned char kBlank = 0x20;
constexpr unsigned char kDelete = 0x7f;
constexpr unsigned char kFirstNonAscii = 0x80;

// The controls that JSON gives an escape of two characters.
struct ShortEscape {
  unsigned char code;
  const char* text;
};
constexpr ShortEscape kShortEscapes[] = {
    {'\b', "\\b"}, {'\f', "\\f"}, {'\n', "\\n"}, {'\r', "\\r"}, {'\t', "\\t"},
};
constexpr const char* kHexDigits = "0123456789abcdef";

constexpr char kObjectOpening = '{';
constexpr char kObjectClosing = '}';
constexpr char kArrayOpening = '[';
constexpr char kArrayClosing = ']';
constexpr const char* kMemberSeparator = ", ";
constexpr const char* kNameSeparator = ": ";

bool inRange(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

// The length of the well-formed multi-byte sequence that starts at `at`, or
// 0 when none does.
std::size_t sequenceLength(std::string_view text, std::size_t at) {
  const auto byte = [&text](std::size_t i) {
    return static_cast<unsigned char>(text[i]);
  };
  for (const Lead& lead : kLeads) {
    if (!inRange(byte(at), lead.first, lead.last)) continue;
    if (text.size() - at < lead.length ||
        !inRange(byte(at + 1), lead.secondLow, lead.secondHigh))
      return 0;
    for (std::size_t i = at + 2; i < at + lead.length; ++i)
      if (!inRange(byte(i), kContinuationLow, kContinuationHigh)) return 0;
    return lead.length;
  }
  return 0;
}

// Appends the escape of a control character below U+0100: the short form
// where JSON has one, else \u00XX.
void appendEscape(std::string& out, unsigned char code) {
  for (const ShortEscape& escape : kShortEscapes) {
    if (escape.code != code) continue;
    out += escape.text;
    return;
  }
  out += "\\u00";
  out += kHexDigits[code >> 4];
  out += kHexDigits[code & 0xf];
}

}  // namespace

std::string jsonString(std::string_view bytes) {
  std::string out = "\"";
  out.reserve(bytes.size() + 2);
  for (std::size_t i = 0; i < bytes.size();) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < kFirstNonAscii) {
      if (byte == '"' || byte == '\\') {
        out += '\\';
        out += bytes[i];
      } else if (byte < kBlank || byte == kDelete) {
        appendEscape(out, byte);
      } else {
        out += bytes[i];
      }
      ++i;
      continue;
    }
    const std::size_t length = sequenceLength(bytes, i);
    if (length == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    if (byte == kC1Lead && second <= kC1Last)
      appendEscape(out, second);
    else
      out.append(bytes, i, length);
    i += length;
  }
  return out + "\"";
}

std::string validUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    const std::size_t length =
        byte < kFirstNonAscii ? 1 : sequenceLength(bytes, i);
    if (length == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    out.append(bytes, i, length);
    i += length;
  }
  return out;
}

void JsonWriter::beforeValue() {
  if (open.empty()) {
    assert(out.empty() && "a document holds one value");
    return;
  }
  Open& inner = open.back();
  if (inner.isObject) {
    assert(keyWritten && "an object's member needs its key first");
    keyWritten = false;
    return;
  }
  if (!inner.empty) out += kMemberSeparator;
  inner.empty = false;
}

void JsonWriter::begin(char opening) {
  beforeValue();
  out += opening;
  open.push_back({opening == kObjectOpening});
}

void JsonWriter::end(char closing) {
  assert(!open.empty() && open.back().isObject == (closing == kObjectClosing) &&
         "an end matches the innermost begin");
  assert(!keyWritten && "a key has its value");
  open.pop_back();
  out += closing;
}

void JsonWriter::beginObject() { begin(kObjectOpening); }

void JsonWriter::endObject() { end(kObjectClosing); }

void JsonWriter::beginArray() { begin(kArrayOpening); }

void JsonWriter::endArray() { end(kArrayClosing); }

void JsonWriter::key(std::string_view name) {
  assert(!open.empty() && open.back().isObject && !keyWritten &&
         "a key stands in an object, before its value");
  Open& inner = open.back();
  if (!inner.empty) out += kMemberSeparator;
  inner.empty = false;
  out += jsonString(name);
  out += kNameSeparator;
  keyWritten = true;
}

void JsonWriter::string(std::string_view bytes) {
  beforeValue();
  out += jsonString(bytes);
}

void JsonWriter::number(std::uint64_t value) {
  beforeValue();
  out += std::to_string(value);
}

void JsonWriter::boolean(bool value) {
  beforeValue();
  out += value ? "true" : "false";
}

void JsonWriter::null() {
  beforeValue();
  out += "null";
}

const std::string& JsonWriter::text() const {
  assert(open.empty() && !out.empty() && "one value written whole");
  return out;
}
