// SPDX-License-Identifier: GPL-2.0-or-later
#ifndef KELVARO_JSON_H_
#define KELVARO_JSON_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// Builds one JSON document as text, value by value, in the order the caller
/// gives them: an object's members as key() and then the value, an array's
/// elements as values. The writer puts in the commas and colons (", " and
/// ": ", all on one line), and every string it writes is strict UTF-8
/// (jsonString). A plain value that owns its text.
///
/// The caller keeps the nesting right: each member's key comes before its
/// value, and every begin has its end. Broken nesting is a bug in the caller
/// and fails an assert, in a Debug build such as CI's sanitizer build (the
/// default RelWithDebInfo build compiles asserts out).
class JsonWriter {
 public:
  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  /// The name of the next member. REQUIRES: inside an object, and the
  /// previous member's value written.
  void key(std::string_view name);
  void string(std::string_view bytes);
  void number(std::uint64_t value);
  void boolean(bool value);
  void null();

  /// The document. REQUIRES: one value written whole.
  const std::string& text() const;

 private:
  // Writes what comes before a value: the comma after the previous element,
  // or nothing when a key has just been written.
  void beforeValue();
  void begin(char opening);
  void end(char closing);

  struct Open {
    bool isObject;
    bool empty = true;
  };
  std::string out;
  std::vector<Open> open;
  bool keyWritten = false;
};

/// `bytes` as a JSON string, in double quotes, strict UTF-8 whatever the
/// bytes: every well-formed UTF-8 sequence is kept, and every byte that is
/// not part of one (a stray continuation byte, a sequence cut short, an
/// overlong form, a surrogate, a code point past U+10FFFF, bytes F5 to FF)
/// becomes U+FFFD, one for each such byte. The quote, the backslash and
/// every control character (U+0000 to U+001F, U+007F to U+009F) are
/// escaped; nothing else is.
std::string jsonString(std::string_view bytes);

/// `bytes` as strict UTF-8, by jsonString's rule: every well-formed
/// sequence kept, every other byte U+FFFD. Nothing is escaped.
std::string validUtf8(std::string_view bytes);

#endif  // KELVARO_JSON_H_
