// SPDX-License-Identifier: GPL-2.0-or-later
#include "health.h"

#include <cstdint>
#include <nlohmann/json.hpp>

#include "output.h"
#include "smartctl_status.h"

namespace {

using nlohmann::json;

// The top-level members of smartctl's output that the verdict reads; the
// parse keeps nothing else, so that the rest (error logs of thousands of
// entries, vendor logs) costs no memory.
constexpr std::string_view kAttributes = "ata_smart_attributes";
constexpr std::string_view kSelfTestLog = "ata_smart_self_test_log";
constexpr std::string_view kGrownDefects = "scsi_grown_defect_list";
constexpr std::string_view kErrorCounters = "scsi_error_counter_log";
constexpr std::string_view kNvmeHealth = "nvme_smart_health_information_log";
constexpr std::string_view kJudgedMembers[] = {
    kAttributes, kSelfTestLog, kGrownDefects, kErrorCounters, kNvmeHealth};

// The values judged lie at most six levels below the document (the
// self-test log, its standard table's object, the table, an entry, its
// status, and the status's members). Anything nested deeper is dropped as
// it is read, so that hostile nesting builds nothing.
constexpr int kMaxDepth = 6;
// The most values the parse keeps of the judged members. smartctl prints
// some hundreds (30 attributes of 20 values, 21 self-tests of 8); a hostile
// output of millions is not judged rather than kept.
constexpr std::size_t kMaxKeptValues = 20000;
// How deep a document may nest at all. smartctl's outputs nest at most
// eight levels; one nested deeper is not judged, and is not parsed.
constexpr int kMaxNesting = 64;

// The raw counts that predict a failure: reallocated sectors, reported
// uncorrectable errors, pending sectors and offline uncorrectable sectors.
// The raw values of every other attribute are vendor-packed or predict
// nothing, and are never counted.
constexpr std::int64_t kPredictiveAttributes[] = {5, 187, 197, 198};

// The SCSI error counters whose uncorrected errors count, by the words the
// reasons give them.
constexpr std::string_view kScsiCounters[] = {"read", "write", "verify"};

// The bits of the NVMe critical warning, with what each says and whether it
// fails the disk (else it warns). Bits 5 to 7 are not judged.
struct CriticalBit {
  int bit;
  std::string_view meaning;
  bool fails;
};
constexpr CriticalBit kCriticalBits[] = {
    {0, "spare below threshold", true},
    {1, "temperature above or below a threshold", false},
    {2, "reliability degraded", true},
    {3, "read-only", true},
    {4, "volatile memory backup failed", true},
};
// An NVMe disk past its rated endurance reports 100 % used or more.
constexpr std::uint64_t kWornOutPercentage = 100;

// `text` as a reason shows it: as it is when every byte is printable ASCII,
// else quoted with each other byte escaped, so that no control byte of
// smartctl's reaches the terminal.
std::string shown(std::string_view text) {
  for (const char c : text)
    if (c < 0x20 || c > 0x7e) return visiblyQuoted(text);
  return std::string(text);
}

// The member `name` of `object`, or null when `object` is no object or has
// no such member.
const json* member(const json* object, std::string_view name) {
  if (!object || !object->is_object()) return nullptr;
  const auto it = object->find(name);
  return it == object->end() ? nullptr : &*it;
}

// Whether `value` is a number above 0, which smartctl prints for a count.
bool aboveZero(const json* value) {
  if (!value) return false;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>() > 0;
  if (value->is_number_integer()) return value->get<std::int64_t>() > 0;
  return value->is_number_float() && value->get<double>() > 0;
}

std::optional<std::int64_t> integerOf(const json* value) {
  if (!value || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned() &&
      value->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    return std::nullopt;
  return value->get<std::int64_t>();
}

// What the reasons found, the fail ones apart from the warn ones, and
// whether any member judged was there at all.
struct Findings {
  std::vector<std::string> fails;
  std::vector<std::string> warns;
  bool judged = false;
};

// "attribute 5 (Reallocated_Sector_Ct)", or "attribute 5" without a name.
std::string attributeName(const json& row) {
  const std::optional<std::int64_t> id = integerOf(member(&row, "id"));
  std::string text = "attribute " + (id ? std::to_string(*id) : "?");
  const json* name = member(&row, "name");
  if (name && name->is_string())
    text += " (" + shown(name->get_ref<const std::string&>()) + ")";
  return text;
}

// ", NAME N" for each of `names` that `row` holds as an integer.
std::string figures(const json& row,
                    std::initializer_list<std::string_view> names) {
  std::string text;
  for (const std::string_view name : names)
    if (const auto value = integerOf(member(&row, name)))
      text += ", " + std::string(name) + " " + std::to_string(*value);
  return text;
}

void judgeAttributes(const json& document, Findings& found) {
  const json* table = member(member(&document, kAttributes), "table");
  if (!table || !table->is_array()) return;
  for (const json& row : *table) {
    if (!row.is_object()) continue;
    found.judged = true;
    const std::optional<std::int64_t> id = integerOf(member(&row, "id"));
    const json* raw = member(member(&row, "raw"), "value");
    for (const std::int64_t counted : kPredictiveAttributes)
      if (id == counted && aboveZero(raw))
        found.warns.push_back(attributeName(row) + " raw " + raw->dump());
    // when_failed compares the vendor's own normalized value with its
    // threshold: "now" for the value, "past" for the worst one.
    const json* prefailure = member(member(&row, "flags"), "prefailure");
    const json* whenFailed = member(&row, "when_failed");
    if (!prefailure || !prefailure->is_boolean() || !whenFailed ||
        !whenFailed->is_string())
      continue;
    const bool pre = prefailure->get<bool>();
    const std::string& when = whenFailed->get_ref<const std::string&>();
    const std::string kind = pre ? " pre-failure" : " old-age";
    if (when == "now" && pre)
      found.fails.push_back(attributeName(row) + kind + " failing now" +
                            figures(row, {"value", "thresh"}));
    else if (when == "now")
      found.warns.push_back(attributeName(row) + kind + " failing now" +
                            figures(row, {"value", "thresh"}));
    else if (when == "past" && pre)
      found.warns.push_back(attributeName(row) + kind + " failed in the past" +
                            figures(row, {"worst", "thresh"}));
  }
}

void judgeSelfTests(const json& document, Findings& found) {
  const json* table =
      member(member(member(&document, kSelfTestLog), "standard"), "table");
  if (!table || !table->is_array() || table->empty()) return;
  found.judged = true;
  // The first row is the newest test. An aborted or interrupted test has
  // no "passed", and says nothing of the disk.
  const json* status = member(&table->front(), "status");
  const json* passed = member(status, "passed");
  if (!passed || !passed->is_boolean() || passed->get<bool>()) return;
  const json* text = member(status, "string");
  found.fails.push_back("newest self-test: " +
                        (text && text->is_string()
                             ? shown(text->get_ref<const std::string&>())
                             : std::string("failed")));
}

void judgeScsi(const json& document, Findings& found) {
  const json* defects = member(&document, kGrownDefects);
  if (defects && defects->is_number()) {
    found.judged = true;
    if (aboveZero(defects))
      found.warns.push_back("SCSI grown defect list " + defects->dump());
  }
  const json* counters = member(&document, kErrorCounters);
  for (const std::string_view counter : kScsiCounters) {
    const json* errors =
        member(member(counters, counter), "total_uncorrected_errors");
    if (!errors || !errors->is_number()) continue;
    found.judged = true;
    if (aboveZero(errors))
      found.warns.push_back("SCSI uncorrected " + std::string(counter) +
                            " errors " + errors->dump());
  }
}

void judgeNvme(const json& document, Findings& found) {
  const json* log = member(&document, kNvmeHealth);
  const json* warning = member(log, "critical_warning");
  if (const auto bits = integerOf(warning)) {
    found.judged = true;
    for (const CriticalBit& bit : kCriticalBits) {
      if (!(*bits >> bit.bit & 1)) continue;
      (bit.fails ? found.fails : found.warns)
          .push_back("NVMe critical warning bit " + std::to_string(bit.bit) +
                     ": " + std::string(bit.meaning));
    }
  }
  const json* mediaErrors = member(log, "media_errors");
  if (mediaErrors && mediaErrors->is_number()) {
    found.judged = true;
    if (aboveZero(mediaErrors))
      found.warns.push_back("NVMe media errors " + mediaErrors->dump());
  }
  const json* used = member(log, "percentage_used");
  if (used && used->is_number()) {
    found.judged = true;
    if (used->get<double>() >= kWornOutPercentage)
      found.warns.push_back("NVMe percentage used " + used->dump());
  }
}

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

// Parses `text`, keeping only the judged members. Sets `why` when the text
// is not a document to judge.
json parseJudgedMembers(const std::string& text, std::string& why) {
  JudgedMembers members;
  if (!json::sax_parse(text, &members)) {
    why = members.fault;
    return json();
  }
  return std::move(members.document);
}

Health unknown(std::string reason) {
  return {Health::Verdict::kUnknown, {std::move(reason)}};
}

}  // namespace

std::string_view verdictName(Health::Verdict verdict) {
  switch (verdict) {
    case Health::Verdict::kOk:
      return "ok";
    case Health::Verdict::kWarn:
      return "warn";
    case Health::Verdict::kFail:
      return "fail";
    case Health::Verdict::kUnknown:
      break;
  }
  return "unknown";
}

void SmartctlOutput::add(std::string_view line) {
  if (overflowed) return;
  if (line.size() > kMaxOutput - kept.size()) {
    overflowed = true;
    std::string().swap(kept);
    return;
  }
  kept.append(line);
}

void SmartctlOutput::startOver() {
  kept.clear();
  overflowed = false;
}

namespace {

// The values of kNvmeHealthMembers in the document's NVMe health log.
NvmeHealthLog nvmeHealthLogOf(const json& document) {
  NvmeHealthLog values;
  const json* log = member(&document, kNvmeHealth);
  for (std::size_t i = 0; i < kNvmeHealthCount; ++i) {
    const json* value = member(log, kNvmeHealthMembers[i]);
    if (value && value->is_number_unsigned())
      values[i] = value->get<std::uint64_t>();
  }
  return values;
}

}  // namespace

Health judgeHealth(const SmartctlEnd& end, const SmartctlOutput& output,
                   NvmeHealthLog* nvmeLog) {
  if (nvmeLog) *nvmeLog = {};
  if (end.timedOut) return unknown("smartctl ran past the time limit");
  if (end.signal)
    return unknown("smartctl was ended by signal " +
                   std::to_string(*end.signal));
  if (end.asleep) return unknown("the disk is in standby and was not woken");
  if (!end.exitStatus) return unknown("smartctl did not read the disk");
  const int code = *end.exitStatus;
  const std::string status = "smartctl exit status " + std::to_string(code);
  if (couldNotExecute(code))
    return unknown(status + ": smartctl could not be executed");
  if (code & kSmartctlCommandLineBit)
    return unknown(status + ": its command line did not parse");
  if (code & kSmartctlOpenFailedBit)
    return unknown(status + ": the device could not be opened");

  Findings found;
  const std::string failing = failingMeanings(code);
  if (!failing.empty()) found.fails.push_back(status + " (" + failing + ")");

  std::string why;
  json document;
  if (output.tooLarge())
    why = "smartctl's output is larger than " +
          std::to_string(SmartctlOutput::kMaxOutput >> 20) + " MiB";
  else if (output.text().find_first_not_of(" \t\r\n") == std::string::npos)
    why = "smartctl printed nothing";
  else
    document = parseJudgedMembers(output.text(), why);
  if (why.empty() && nvmeLog) *nvmeLog = nvmeHealthLogOf(document);
  if (why.empty()) {
    judgeAttributes(document, found);
    judgeNvme(document, found);
    judgeSelfTests(document, found);
    judgeScsi(document, found);
    if (!found.judged && found.fails.empty())
      why =
          "smartctl's output holds no attribute table, self-test log, SCSI "
          "error counter or NVMe health log";
  }
  // smartctl's own word that the disk is failing stands whatever else its
  // output holds.
  if (!why.empty() && found.fails.empty()) return unknown(why);

  Health health;
  health.verdict = !found.fails.empty()   ? Health::Verdict::kFail
                   : !found.warns.empty() ? Health::Verdict::kWarn
                                          : Health::Verdict::kOk;
  health.reasons = std::move(found.fails);
  health.reasons.insert(health.reasons.end(), found.warns.begin(),
                        found.warns.end());
  return health;
}

std::optional<std::string> healthNote(const std::string& path,
                                      const Health& health) {
  if (health.verdict != Health::Verdict::kWarn &&
      health.verdict != Health::Verdict::kFail)
    return std::nullopt;
  std::string note = visiblyQuotedIfNeeded(path) + ": " +
                     std::string(verdictName(health.verdict));
  for (std::size_t i = 0; i < health.reasons.size(); ++i)
    note += (i == 0 ? ": " : "; ") + health.reasons[i];
  return note;
}
