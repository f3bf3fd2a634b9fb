/*
 * Turns exposition text into an Exposition that tests can query by name and labels.
 * read_exposition cuts the text into lines, stores HELP and TYPE lines in maps by family and hands
 * the rest to read_sample. A line that fails to parse lands in errors and reading goes on, so a
 * test should check errors as well as values.
 */
#pragma once
// Used only by tests: reads Prometheus text exposition back into samples,
// undoing the label escapes, so tests can compare metric values with what the
// API answers. Strict about what vantor writes; anything else is an error.

#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::testkit {

struct Sample {
  std::string name;
  std::map<std::string, std::string> labels;
  double value = 0;
};

// Lookups compare sample names exactly, so a histogram's series are found under names such as
// x_bucket, not under the family name that keys types and help.
struct Exposition {
  std::map<std::string, std::string> types;  // family name -> counter, gauge, histogram
  std::map<std::string, std::string> help;
  std::vector<Sample> samples;
  std::vector<std::string> errors;  // one per line that does not parse

  // Samples of `name` whose labels include every pair of `match`.
  std::vector<Sample> find(const std::string& name,
                           const std::map<std::string, std::string>& match = {}) const {
    std::vector<Sample> out;
    for (const Sample& s : samples) {
      if (s.name != name) continue;
      bool all = true;
      // An empty match leaves all true, so every sample of that name is returned.
      for (const auto& [k, v] : match) {
        auto it = s.labels.find(k);
        all = all && it != s.labels.end() && it->second == v;
      }
      if (all) out.push_back(s);
    }
    return out;
  }

  // The value of the one sample that matches; nothing when none or several do.
  std::optional<double> value(const std::string& name,
                              const std::map<std::string, std::string>& match = {}) const {
    auto found = find(name, match);
    if (found.size() != 1) return std::nullopt;
    return found.front().value;
  }
};

inline bool is_name_char(char c, bool first) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
         (!first && c >= '0' && c <= '9');
}

inline std::optional<Sample> read_sample(std::string_view line) {
  Sample s;
  std::size_t i = 0;
  while (i < line.size() && is_name_char(line[i], i == 0)) s.name += line[i++];
  if (s.name.empty()) return std::nullopt;
  if (i < line.size() && line[i] == '{') {
    ++i;
    while (i < line.size() && line[i] != '}') {
      std::string key;
      // Colons are legal in metric names but not in label names, so the shared character test is
      // narrowed here.
      while (i < line.size() && is_name_char(line[i], key.empty()) && line[i] != ':')
        key += line[i++];
      // substr yields a shorter view near the end of the line, so a cut-off label fails the
      // comparison instead of reading past the end.
      if (key.empty() || line.substr(i, 2) != "=\"") return std::nullopt;
      i += 2;
      std::string value;
      for (; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] != '\\') {
          value += line[i];
          continue;
        }
        // A backslash as the last character has nothing to escape.
        if (++i == line.size()) return std::nullopt;
        if (line[i] == 'n')
          value += '\n';
        else if (line[i] == '\\' || line[i] == '"')
          value += line[i];
        else
          return std::nullopt;
      }
      // Rejects an unterminated value, and a repeated label that would otherwise overwrite the
      // first.
      if (i == line.size() || s.labels.count(key)) return std::nullopt;
      s.labels[key] = value;
      ++i;  // the closing quote
      if (i < line.size() && line[i] == ',') ++i;
    }
    if (i == line.size()) return std::nullopt;
    ++i;  // '}'
  }
  if (i >= line.size() || line[i] != ' ') return std::nullopt;
  std::string number(line.substr(i + 1));
  if (number == "+Inf" || number == "-Inf" || number == "NaN") {
    s.value = number == "NaN" ? std::nan("") : (number[0] == '+' ? 1.0 : -1.0) * HUGE_VAL;
    return s;
  }
  char* end = nullptr;
  s.value = std::strtod(number.c_str(), &end);
  // The number must reach the end of the line: "5 1700" stops at the space and is rejected. Empty
  // text needs its own test, because there strtod also stops at the terminator.
  if (number.empty() || *end != '\0') return std::nullopt;
  return s;
}

inline Exposition read_exposition(std::string_view text) {
  Exposition e;
  if (!text.empty() && text.back() != '\n') e.errors.push_back("no final line feed");
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // Other comments and blank lines fall through to read_sample, which finds no name and makes
    // them errors.
    if (line.starts_with("# HELP ") || line.starts_with("# TYPE ")) {
      std::string_view rest = line.substr(7);
      std::size_t space = rest.find(' ');
      if (space == std::string_view::npos) {
        e.errors.emplace_back(line);
        continue;
      }
      // Index 2 is the H or T after "# ". A repeated family overwrites its earlier entry, and help
      // text keeps its escapes.
      auto& map = line[2] == 'H' ? e.help : e.types;
      map[std::string(rest.substr(0, space))] = std::string(rest.substr(space + 1));
      continue;
    }
    if (auto sample = read_sample(line))
      e.samples.push_back(std::move(*sample));
    else
      e.errors.emplace_back(line);
  }
  return e;
}

}  // namespace vantor::testkit
