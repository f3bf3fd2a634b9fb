#pragma once
// Writing Prometheus's text exposition format, version 0.0.4: a HELP and a
// TYPE line opening each metric family, then its samples, label values
// escaped and numbers written as Prometheus reads them. Used by /metrics.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vantor {

// What /metrics answers with, as Prometheus's own client libraries send it.
inline constexpr std::string_view kPrometheusContentType =
    "text/plain; version=0.0.4; charset=utf-8";

enum class MetricType { Counter, Gauge, Histogram };

struct MetricLabel {
  std::string_view name;  // the program's own [a-z_] names
  std::string_view value;
};

// "# HELP {name} {help}\n# TYPE {name} {type}\n", with backslashes and line
// breaks of the help escaped.
void append_metric_family(std::string& out, std::string_view name, MetricType type,
                          std::string_view help);

// "{name}{labels} {value}\n"; no braces without labels.
void append_metric_sample(std::string& out, std::string_view name,
                          std::initializer_list<MetricLabel> labels, double value);
void append_metric_sample(std::string& out, std::string_view name,
                          std::initializer_list<MetricLabel> labels, std::uint64_t value);

// A label value as it stands between the quotes: backslash, double quote and
// line feed escaped; bytes that are not UTF-8 replaced by U+FFFD, since the
// format is UTF-8 and names come from the operating system and vendor tools.
std::string escape_label_value(std::string_view value);

// A sample value: integers without a decimal point, other numbers in their
// shortest decimal form, +Inf, -Inf and NaN as the format spells them.
std::string metric_number(double value);

}  // namespace vantor
