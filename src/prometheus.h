// SPDX-License-Identifier: GPL-2.0-or-later
#ifndef KELVARO_PROMETHEUS_H_
#define KELVARO_PROMETHEUS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// Builds one document in Prometheus' text exposition format (version
/// 0.0.4), family by family: family() writes a family's HELP and TYPE lines,
/// and each sample() after it one sample of that family, named as the
/// family is. A plain value that owns its text.
///
/// Label values are written as strict UTF-8, each byte outside a well-formed
/// sequence as U+FFFD (as the JSON document writes its strings), with the
/// backslash, the double quote and the line feed escaped as the format asks.
/// The caller gives each sample of a family a label set of its own: the
/// format has no way to say the same series twice.
class PrometheusWriter {
 public:
  enum class Type { kGauge, kCounter };
  using Labels = std::vector<std::pair<std::string_view, std::string>>;

  /// Begins the family `name`. REQUIRES: a valid metric name, not begun
  /// before.
  void family(std::string_view name, Type type, std::string_view help);
  /// One sample of the family last begun. REQUIRES: a family begun, label
  /// names valid, and `value` a number as the format writes one.
  void sample(const Labels& labels, std::string_view value);
  void sample(const Labels& labels, std::uint64_t value);

  const std::string& text() const { return out; }

 private:
  std::string out;
  std::string current;  // the name of the family last begun
};

/// `bytes` as the text between a label value's quotes.
std::string labelValue(std::string_view bytes);

/// A number of seconds as a sample's value: decimal, with six digits after
/// the point (microseconds, as far as the clocks go).
std::string secondsValue(double seconds);

/// Notes the time the run began, for runFamilies; called once, at start-up.
void startRunClock();

/// Writes the run's own families: whether it ended with a report (with
/// `error`, the text of the "[ERROR] " line, as a label when it stopped),
/// how long it took since startRunClock, and when it ended.
void writeRunFamilies(PrometheusWriter& writer, bool success,
                      std::string_view error = {});

#endif  // KELVARO_PROMETHEUS_H_
