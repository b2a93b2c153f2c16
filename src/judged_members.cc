// SPDX-License-Identifier: GPL-2.0-or-later
#include "judged_members.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "nvme.h"

namespace {

using nlohmann::json;

// The values judged lie at most six levels below the document (the
// self-test log, its standard table's object, the table, an entry, its
// status, and the status's members). Anything nested deeper is dropped as
// it is read, so that hostile nesting builds nothing.
constexpr int kMaxDepth = 6;
// The most values the judged members may hold, kMaxDepth levels deep at
// most, kept or only counted. smartctl prints some hundreds (30 attributes
// of 20 values, 21 self-tests of 8); a hostile output of millions is not
// judged.
constexpr std::size_t kMaxKeptValues = 20000;
// How deep a document may nest at all. smartctl's outputs nest at most
// eight levels; one nested deeper is not judged, and is not parsed.
constexpr int kMaxNesting = 64;

// The places in a document whose values the judges read, one pattern of
// member names and array places each: "*" is any entry of an array, "[0]"
// its first. A value is kept when its place begins one of these patterns,
// or is one; a container at a pattern's end is kept without its contents.
// Everything else of the judged members is only counted.
struct Place {
  std::string_view steps[kMaxDepth];
  int length;
};
constexpr std::string_view kAnyEntry = "*";
constexpr std::string_view kFirstEntry = "[0]";
constexpr Place kReadPlaces[] = {
    {{kAttributes, "table", kAnyEntry, "id"}, 4},
    {{kAttributes, "table", kAnyEntry, "name"}, 4},
    {{kAttributes, "table", kAnyEntry, "value"}, 4},
    {{kAttributes, "table", kAnyEntry, "worst"}, 4},
    {{kAttributes, "table", kAnyEntry, "thresh"}, 4},
    {{kAttributes, "table", kAnyEntry, "when_failed"}, 4},
    {{kAttributes, "table", kAnyEntry, "raw", "value"}, 5},
    {{kAttributes, "table", kAnyEntry, "flags", "prefailure"}, 5},
    {{kSelfTestLog, "standard", "table", kFirstEntry, "status", "passed"}, 6},
    {{kSelfTestLog, "standard", "table", kFirstEntry, "status", "string"}, 6},
    {{kGrownDefects}, 1},
    {{kErrorCounters, "read", "total_uncorrected_errors"}, 3},
    {{kErrorCounters, "write", "total_uncorrected_errors"}, 3},
    {{kErrorCounters, "verify", "total_uncorrected_errors"}, 3},
    // The NVMe health log whole: the verdict reads three of its members,
    // and an NVMe drive's samples all of them.
    {{kNvmeHealth, kNvmeHealthMembers[0]}, 2},
    {{kNvmeHealth, kNvmeHealthMembers[1]}, 2},
    {{kNvmeHealth, kNvmeHealthMembers[2]}, 2},
    {{kNvmeHealth, kNvmeHealthMembers[3]}, 2},
    {{kNvmeHealth, kNvmeHealthMembers[4]}, 2},
    {{kNvmeHealth, kNvmeHealthMembers[5]}, 2},
    {{kNvmeHealth, kNvmeHealthMembers[6]}, 2},
    {{kNvmeHealth, kNvmeHealthMembers[7]}, 2},
};
static_assert(kNvmeHealthCount == 8, "a place for each member of the log");
// One bit for each of kReadPlaces.
using Places = std::uint32_t;
constexpr std::size_t kPlaceCount = std::size(kReadPlaces);
static_assert(kPlaceCount <= 32, "a bit for each place");
constexpr Places kEveryPlace = (Places{1} << kPlaceCount) - 1;

// Builds, from the parser's events, what the judges read of the judged
// members and nothing else (kReadPlaces), and counts the values of those
// members at most kMaxDepth levels deep: kMaxKeptValues of them at the
// most. The parse ends at the first fault, nesting past kMaxNesting levels
// included, so that hostile input costs no more than that. A plain value;
// `document` is an object, empty when the document is none.
class JudgedMembers : public nlohmann::json_sax<json> {
 public:
  bool null() override { return add(json()); }
  bool boolean(bool value) override { return add(json(value)); }
  bool number_integer(number_integer_t value) override {
    return add(json(value));
  }
  bool number_unsigned(number_unsigned_t value) override {
    return add(json(value));
  }
  bool number_float(number_float_t value, const string_t&) override {
    return add(json(value));
  }
  bool string(string_t& value) override {
    if (!counting()) return true;
    if (!counted()) return false;
    if (placesHere()) insert(json(std::move(value)));
    nextEntry();
    return true;
  }
  // JSON text holds no binary values.
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return open(json::object()); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    if (depth == 1) {
      judged = false;
      for (const std::string_view judgedName : kJudgedMembers)
        if (name == judgedName) judged = true;
    }
    if (counting() && storing()) pendingKey = name;
    return true;
  }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& error) override {
    // 406: a number too large for a double; every other fault is of the
    // syntax, at the byte where it was found.
    fault = error.id == kNumberOutOfRange
                ? "smartctl's output does not parse as JSON (a number out "
                  "of range)"
                : "smartctl's output does not parse as JSON (at byte " +
                      std::to_string(position) + ")";
    return false;
  }

  json document = json::object();
  // Why the document is not one to judge; empty when it is.
  std::string fault;

 private:
  static constexpr int kNumberOutOfRange = 406;

  // A kept container open, with the places of kReadPlaces its own place
  // begins, and for an array the place of its next entry.
  struct Open {
    json* container;
    Places places;
    std::size_t entries;
  };

  // Whether a value that comes now counts against kMaxKeptValues: it lies
  // in a judged member of the document's object, not too deep.
  bool counting() const {
    return documentIsObject && judged && depth >= 1 && depth <= kMaxDepth;
  }
  // Whether the container the value comes in is kept.
  bool storing() const {
    return kept.size() == static_cast<std::size_t>(depth);
  }
  // The places of kReadPlaces that the place of a value that comes now
  // begins; none when its container is not kept.
  Places placesHere() const {
    if (!storing()) return 0;
    const Open& parent = kept.back();
    const int step = depth - 1;
    const bool inArray = parent.container->is_array();
    Places here = 0;
    for (std::size_t i = 0; i < kPlaceCount; ++i) {
      if (!(parent.places >> i & 1)) continue;
      const Place& place = kReadPlaces[i];
      if (step >= place.length) continue;
      const std::string_view wanted = place.steps[step];
      const bool fits = inArray
                            ? wanted == kAnyEntry ||
                                  (wanted == kFirstEntry && parent.entries == 0)
                            : wanted != kAnyEntry && wanted != kFirstEntry &&
                                  wanted == pendingKey;
      if (fits) here |= Places{1} << i;
    }
    return here;
  }
  // Puts `value` where it comes in the innermost kept container, and
  // returns it there.
  json* insert(json value) {
    json& parent = *kept.back().container;
    if (parent.is_object()) return &(parent[pendingKey] = std::move(value));
    parent.push_back(std::move(value));
    return &parent.back();
  }
  bool counted() {
    if (++values <= kMaxKeptValues) return true;
    fault = "smartctl's output holds more than " +
            std::to_string(kMaxKeptValues) + " values in the members judged";
    return false;
  }
  // Counts the entry of an array that comes now in its kept container.
  void nextEntry() {
    if (storing() && kept.back().container->is_array()) ++kept.back().entries;
  }
  bool add(json value) {
    if (!counting()) return true;
    if (!counted()) return false;
    if (placesHere()) insert(std::move(value));
    nextEntry();
    return true;
  }
  bool open(json container) {
    if (depth == 0) {
      // The document itself: only an object has members to judge.
      if (container.is_object()) {
        documentIsObject = true;
        kept.push_back({&document, kEveryPlace, 0});
      }
    } else if (counting()) {
      if (!counted()) return false;
      if (const Places places = placesHere()) {
        json* placed = insert(std::move(container));
        nextEntry();
        kept.push_back({placed, places, 0});
      } else {
        nextEntry();
      }
    }
    if (++depth <= kMaxNesting) return true;
    fault = "smartctl's output nests deeper than " +
            std::to_string(kMaxNesting) + " levels";
    return false;
  }
  bool close() {
    if (kept.size() == static_cast<std::size_t>(depth)) kept.pop_back();
    --depth;
    return true;
  }

  int depth = 0;  // the containers open
  bool documentIsObject = false;
  // Whether the document's member being read, or being read in, is one of
  // the judged ones.
  bool judged = false;
  // The kept containers open, outermost first: each open container while
  // every one around it is kept.
  std::vector<Open> kept;
  std::string pendingKey;
  std::size_t values = 0;
};

}  // namespace

json parseJudgedMembers(const std::string& text, std::string& why) {
  JudgedMembers members;
  if (!json::sax_parse(text, &members)) {
    why = members.fault;
    return json();
  }
  return std::move(members.document);
}
