// SPDX-License-Identifier: GPL-2.0-or-later
#include "prometheus.h"

#include <cassert>
#include <chrono>
#include <cstdio>

#include "json.h"

namespace {

// `text` with the backslash and the line feed escaped, as the format reads
// them in a HELP text, and the double quote too when `inLabel`, since it
// ends a label value.
std::string escaped(std::string_view text, bool inLabel) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '"' && inLabel)
      out += "\\\"";
    else
      out += c;
  }
  return out;
}

// When the run began, by a clock that no change of the system's time moves.
std::chrono::steady_clock::time_point runStarted;

}  // namespace

std::string labelValue(std::string_view bytes) {
  // The bytes are made valid UTF-8 before escaping; the escapes add only ASCII, so the result
  // stays valid.
  return escaped(validUtf8(bytes), true);
}

std::string secondsValue(double seconds) {
  // Ample for the times written here: ten digits before the point make 17 characters, plus the
  // terminating null.
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", seconds);
  return text;
}

void PrometheusWriter::family(std::string_view name, Type type,
                              std::string_view help) {
  // Keeps a copy of the name, since the samples that follow are written under it.
  current.assign(name);
  out += "# HELP " + current + " " + escaped(help, false) + "\n";
  out += "# TYPE " + current +
         (type == Type::kCounter ? " counter\n" : " gauge\n");
}

void PrometheusWriter::sample(const Labels& labels, std::string_view value) {
  assert(!current.empty() && "a sample follows its family");
  out += current;
  // Without labels the braces are left out: "name 5", against "name{a="x",b="y"} 5".
  if (!labels.empty()) {
    out += '{';
    for (std::size_t i = 0; i < labels.size(); ++i) {
      if (i > 0) out += ',';
      out += labels[i].first;
      out += "=\"" + labelValue(labels[i].second) + "\"";
    }
    out += '}';
  }
  out += ' ';
  out += value;
  out += '\n';
}

void PrometheusWriter::sample(const Labels& labels, std::uint64_t value) {
  // std::to_string gives a string, which selects the text overload, so this does not call itself.
  sample(labels, std::to_string(value));
}

// Must run before writeRunFamilies, or the duration would count from the clock's own epoch.
void startRunClock() { runStarted = std::chrono::steady_clock::now(); }

void writeRunFamilies(PrometheusWriter& writer, bool success,
                      std::string_view error) {
  using Type = PrometheusWriter::Type;
  writer.family("kelvaro_run_success", Type::kGauge,
                "1 when the run ended with its report, 0 when it stopped "
                "early; the error label holds the line it stopped with.");
  PrometheusWriter::Labels labels;
  // On success `error` is ignored and the sample carries no label.
  if (!success) labels.emplace_back("error", std::string(error));
  writer.sample(labels, std::uint64_t{success ? 1u : 0u});
  const std::chrono::duration<double> took =
      std::chrono::steady_clock::now() - runStarted;
  writer.family("kelvaro_run_duration_seconds", Type::kGauge,
                "How long the run took.");
  writer.sample({}, secondsValue(took.count()));
  // The steady clock has no tie to the calendar, so the end time needs the system clock.
  const std::chrono::duration<double> sinceEpoch =
      std::chrono::system_clock::now().time_since_epoch();
  writer.family("kelvaro_run_end_time_seconds", Type::kGauge,
                "When the run ended, in seconds since the Unix epoch.");
  writer.sample({}, secondsValue(sinceEpoch.count()));
}
