#pragma once
// Used only by tests: Kubernetes label syntax, written out independently of
// the code that makes labels. A name is "vantor.io/" and a part of at most 63
// characters; a value is at most 63 characters and may be empty; both are made
// of [A-Za-z0-9._-] and begin and end with a letter or digit.

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace vantor::testkit {

inline ::testing::AssertionResult valid_node_label(const std::string& name,
                                                   const std::string& value) {
  static const std::regex part("([A-Za-z0-9]([-A-Za-z0-9_.]*[A-Za-z0-9])?)?");
  const std::string prefix = "vantor.io/";
  if (name.rfind(prefix, 0) != 0) return ::testing::AssertionFailure() << "prefix: " << name;
  const std::string rest = name.substr(prefix.size());
  if (rest.empty() || rest.size() > 63 || !std::regex_match(rest, part))
    return ::testing::AssertionFailure() << "name: " << name;
  if (value.size() > 63 || !std::regex_match(value, part))
    return ::testing::AssertionFailure() << name << " value: [" << value << "]";
  return ::testing::AssertionSuccess();
}

}  // namespace vantor::testkit
