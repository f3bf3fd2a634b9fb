/*
 * Pins down the query string rules from the outside: which spellings parse, the exact error text
 * of each rejection, the round trip through the serialiser, and how '+' differs between a path and
 * a query. The error texts are compared in full, so rewording a message in the parser means
 * changing the table here too.
 */
#include "serve_api/models_query.hpp"

#include <gtest/gtest.h>

namespace vantor {
namespace {

TEST(ModelsQuery, ParsesTypedParameters) {
  // Besides the typed values this covers three lenient spots: "%2B7" decodes to "+7" and still
  // reads as 7, the unknown x may repeat, and both the empty pair and the empty key in "&&=z" are
  // passed over.
  auto parsed = parse_models_query(
      "limit=3&top=%2B7&perfect=true&min_fit=Good&runtime=llama.cpp&use_case=code&provider=Meta"
      "&search=qwen+2.5%21&sort=tps&include_too_tight=false&max_context=4294967295&exact=true"
      "&x=1&x=2&&=z");
  ASSERT_TRUE(parsed.ok()) << parsed.message();
  const auto& q = *parsed;
  EXPECT_EQ(q.limit, 3u);
  EXPECT_EQ(q.top, 7u);
  EXPECT_EQ(q.perfect, true);
  EXPECT_EQ(q.min_fit, "Good");  // validated later, kept as received
  EXPECT_EQ(q.runtime, "llama.cpp");
  EXPECT_EQ(q.use_case, "code");
  EXPECT_EQ(q.provider, "Meta");
  EXPECT_EQ(q.search, "qwen 2.5!");
  EXPECT_EQ(q.sort, "tps");
  EXPECT_EQ(q.include_too_tight, false);
  EXPECT_EQ(q.max_context, 4294967295u);
  EXPECT_EQ(q.exact, true);
}

TEST(ModelsQuery, EmptyAndValuelessParameters) {
  auto q = parse_models_query("").value();
  EXPECT_FALSE(q.limit || q.search || q.perfect || q.max_context);
  // A text parameter with an empty value counts as given, so the field holds "" and is not absent.
  q = parse_models_query("search=&provider").value();
  EXPECT_EQ(q.search, "");
  EXPECT_EQ(q.provider, "");
}

TEST(ModelsQuery, RejectsWholeQuery) {
  struct Case {
    const char* query;
    const char* detail;
  };
  // The numeric rows sit one past the largest value of each type, 2^64 and 2^32. In "%c3%28" both
  // escapes are well formed, but byte C3 needs a continuation byte and 28 is '(', so the key fails
  // as UTF-8.
  const Case cases[] = {
      {"limit=1&limit=1", "duplicate parameter `limit`"},
      {"search=a&search=b", "duplicate parameter `search`"},
      {"lim%69t=1&limit=2", "duplicate parameter `limit`"},  // keys are decoded too
      {"limit=abc", "invalid value for `limit`: expected an unsigned integer"},
      {"limit=", "invalid value for `limit`: expected an unsigned integer"},
      {"top=-1", "invalid value for `top`: expected an unsigned integer"},
      {"limit=18446744073709551616", "invalid value for `limit`: expected an unsigned integer"},
      {"max_context=4294967296",
       "invalid value for `max_context`: expected an unsigned 32-bit integer"},
      {"perfect=yes", "invalid value for `perfect`: expected true or false"},
      {"include_too_tight=True", "invalid value for `include_too_tight`: expected true or false"},
      {"exact=1", "invalid value for `exact`: expected true or false"},
      {"exact=true&exact=false", "duplicate parameter `exact`"},
      {"search=%zz", "invalid percent-encoding or UTF-8"},
      {"search=%4", "invalid percent-encoding or UTF-8"},
      {"search=abc%", "invalid percent-encoding or UTF-8"},
      {"search=%ff%fe", "invalid percent-encoding or UTF-8"},
      {"search=\xc3", "invalid percent-encoding or UTF-8"},
      {"%c3%28=1", "invalid percent-encoding or UTF-8"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_models_query(c.query);
    ASSERT_FALSE(parsed.ok()) << c.query;
    EXPECT_EQ(parsed.message(), std::string("Failed to deserialize query string: ") + c.detail)
        << c.query;
  }
}

TEST(ModelsQuery, SerialisesToAStringThatParsesBack) {
  ModelsQuery q;
  q.limit = 3;
  q.perfect = false;
  // The value holds '&', '=' and '%', which would split or corrupt the query if they were written
  // unescaped.
  q.search = "qwen 2.5&x=1%";
  q.use_case = "编程";
  q.max_context = 4096;
  const std::string text = to_query_string(q);
  // use_case comes before search although it was assigned later, since the output follows the
  // struct's order. The space is written as %20, not '+'.
  EXPECT_EQ(text,
            "limit=3&perfect=false&use_case=%E7%BC%96%E7%A8%8B&search=qwen%202.5%26x%3D1%25"
            "&max_context=4096");
  auto back = parse_models_query(text);
  ASSERT_TRUE(back.ok()) << back.message();
  EXPECT_EQ(*back, q);
  EXPECT_EQ(to_query_string(ModelsQuery{}), "");
}

TEST(PercentDecode, PathAndFormSpellings) {
  // The same input under both modes: only the '+' reads differently, while %2F becomes '/' in
  // each.
  EXPECT_EQ(percent_decode("Qwen%2FQwen2.5+7B", Escaped::InPath), "Qwen/Qwen2.5+7B");
  EXPECT_EQ(percent_decode("Qwen%2FQwen2.5+7B", Escaped::InQuery), "Qwen/Qwen2.5 7B");
  EXPECT_EQ(percent_decode("%E7%BC%96%E7%A8%8B", Escaped::InPath), "编程");
  EXPECT_EQ(percent_decode("%", Escaped::InPath), std::nullopt);
  EXPECT_EQ(percent_decode("%e7%bc", Escaped::InPath), std::nullopt);  // cut inside a character
}

}  // namespace
}  // namespace vantor
