/*
 * Writes metrics in the Prometheus text format by appending to a caller's string. A family's HELP
 * and TYPE lines go first, then its samples, one per line; label values and floating-point numbers
 * pass through their own formatters.
 */
#include "serve_api/prometheus_text.hpp"

#include <cmath>

#include "util/text.hpp"

namespace vantor {
namespace {

std::string_view type_name(MetricType type) {
  switch (type) {
    case MetricType::Counter:
      return "counter";
    case MetricType::Gauge:
      return "gauge";
    case MetricType::Histogram:
      return "histogram";
  }
  return "untyped";
}

void append_labels(std::string& out, std::initializer_list<MetricLabel> labels) {
  // Without labels the braces are left out too, giving "name value".
  if (labels.size() == 0) return;
  out += '{';
  const char* sep = "";
  for (const MetricLabel& l : labels) {
    out += sep;
    out += l.name;
    out += "=\"";
    out += escape_label_value(l.value);
    out += '"';
    sep = ",";
  }
  out += '}';
}

}  // namespace

void append_metric_family(std::string& out, std::string_view name, MetricType type,
                          std::string_view help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  // Help text escapes backslash and newline only; quotes stay as they are, unlike in label values.
  for (char c : help) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type_name(type);
  out += '\n';
}

void append_metric_sample(std::string& out, std::string_view name,
                          std::initializer_list<MetricLabel> labels, double value) {
  out += name;
  append_labels(out, labels);
  out += ' ';
  out += metric_number(value);
  out += '\n';
}

// Kept apart from the double overload so that counts above 2^53 print exactly. A plain int
// argument matches both equally well and won't compile without a cast.
void append_metric_sample(std::string& out, std::string_view name,
                          std::initializer_list<MetricLabel> labels, std::uint64_t value) {
  out += name;
  append_labels(out, labels);
  out += ' ';
  out += std::to_string(value);
  out += '\n';
}

std::string escape_label_value(std::string_view value) {
  // Invalid bytes are replaced before escaping, so the loop below works on valid UTF-8 and touches
  // only ASCII characters.
  const std::string text = replace_invalid_utf8(value);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '"')
      out += "\\\"";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

std::string metric_number(double value) {
  // NaN and the infinities need these exact spellings, so they are handled before the ordinary
  // number formatting.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  return plain_number(value);
}

}  // namespace vantor
