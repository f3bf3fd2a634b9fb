#include "models/model_selector.hpp"

#include <gtest/gtest.h>

namespace vantor {
namespace {

const ModelNames kNames = {
    "meta-llama/Llama-3.1-8B",           // 0
    "meta-llama/Llama-3.1-8B-Instruct",  // 1
    "org/Model-7B",                      // 2
    "org/Model-7B-Instruct",             // 3
    "org/Model-7B-GGUF",                 // 4
    "acme/Small-1B",                     // 5
    "x/Twin",                            // 6
    "y/Twin",                            // 7
};

struct Case {
  const char* selector;
  std::optional<std::size_t> model;  // absent: expect `kind`
  ErrorKind kind = ErrorKind::Failed;
  std::vector<std::size_t> matches = {};
};

void check(const Case& c, const Result<std::size_t>& got, const std::vector<std::size_t>& matches) {
  SCOPED_TRACE(c.selector);
  ASSERT_EQ(got.ok(), c.model.has_value());
  if (got) {
    EXPECT_EQ(*got, *c.model);
    return;
  }
  EXPECT_EQ(got.kind(), c.kind);
  EXPECT_EQ(got.message(), "");  // the caller words it
  EXPECT_EQ(matches, c.matches);
}

TEST(ModelSelector, WholeNameThenSingleMatchThenNameAfterTheMaker) {
  const Case cases[] = {
      {" ORG/model-7b ", 2},         // whole name in any case, though others contain it
      {"llama-3.1-8b", 0},           // several match; one is named so after its maker
      {"MODEL-7B", 2},               // the same in capitals
      {"LLAMA-3.1-8B-INSTRUCT", 1},  // a single match
      {"7b-inst", 3},
      {"7B-", std::nullopt, ErrorKind::Ambiguous, {3, 4}},
      {"twin", std::nullopt, ErrorKind::Ambiguous, {6, 7}},  // two named so: still ambiguous
      {"nothing", std::nullopt, ErrorKind::NotFound},
      {"   ", std::nullopt, ErrorKind::Invalid},
  };
  for (const Case& c : cases) {
    std::vector<std::size_t> matches;
    check(c, resolve_model_selector(kNames, c.selector, &matches), matches);
  }
}

// A filtered view: the kept names first, all names when none of them
// matches, and a whole name wherever it is.
TEST(ModelSelector, WithinAKeptView) {
  const std::vector<std::size_t> kept = {1, 3, 5};
  const Case cases[] = {
      {"org/model-7b", 2},  // a whole name, though the filter hides it
      {"model-7b", 3},      // the one kept match wins over the hidden one named so
      {"small", 5},
      {"gguf", 4},  // no kept match: found among all
      {"8b", 1},
      {"instruct", std::nullopt, ErrorKind::Ambiguous, {1, 3}},
      {"nothing", std::nullopt, ErrorKind::NotFound},
      {"", std::nullopt, ErrorKind::Invalid},
  };
  for (const Case& c : cases) {
    std::vector<std::size_t> matches;
    check(c, resolve_model_selector_kept(kNames, kept, c.selector, &matches), matches);
  }
}

TEST(ModelSelector, NamedCandidateNeedsExactlyOne) {
  EXPECT_EQ(named_candidate(kNames, {0, 1}, "llama-3.1-8b"), 0u);
  EXPECT_EQ(named_candidate(kNames, {1}, "llama-3.1-8b"), std::nullopt);
  EXPECT_EQ(named_candidate(kNames, {6, 7}, "twin"), std::nullopt);
  EXPECT_EQ(named_candidate(kNames, {6, 7}, "y/twin"), 7u);
}

}  // namespace
}  // namespace vantor
