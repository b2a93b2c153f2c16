// SPDX-License-Identifier: GPL-2.0-or-later
#include "health.h"

#include <cstdint>
#include <nlohmann/json.hpp>

#include "judged_members.h"
#include "output.h"
#include "smartctl_status.h"

namespace {

using nlohmann::json;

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
