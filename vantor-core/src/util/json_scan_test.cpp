/*
 * Runs JsonScan and go_field_name_matches over literal texts and compares the outcome with
 * expected values or an expected JsonScanError. The scanner is driven in document order: open a
 * container, ask for the next member or element, read or skip its value, then finish. It only
 * views its text, so the strings it scans are named objects or literals that outlive it.
 */
#include "util/json_scan.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantor {
namespace {

// Skipping checks the whole value and hands back its exact bytes.
TEST(JsonScan, SkipReturnsTheValueAsWritten) {
  const std::string doc =
      R"({"a": [1, -2.5e3, true, false, null, {"b": "x\"y\u00e9\ud83d\ude00"}], "c" : {}})";
  JsonScan j(doc);
  j.begin_object();
  std::string key;
  ASSERT_TRUE(j.next_member(key));
  EXPECT_EQ(key, "a");
  EXPECT_EQ(j.skip(), R"([1, -2.5e3, true, false, null, {"b": "x\"y\u00e9\ud83d\ude00"}])");
  ASSERT_TRUE(j.next_member(key));
  EXPECT_EQ(key, "c");
  // Taken before begin_object(), so since() covers both braces but not the space after the colon.
  const std::size_t mark = j.mark();
  j.begin_object();
  EXPECT_FALSE(j.next_member(key));
  EXPECT_EQ(j.since(mark), "{}");
  EXPECT_FALSE(j.next_member(key));
  j.finish();
}

TEST(JsonScan, StringsAreDecoded) {
  struct Case {
    std::string json, text;
  };
  // The pair d83d, de00 joins as 0x10000 + (0x3d << 10) + 0x200 = U+1F600, four bytes in UTF-8.
  const Case cases[] = {
      {R"("plain")", "plain"},
      {R"("a\nb\t\\\/")", "a\nb\t\\/"},
      {R"("\u00e9")", "\xC3\xA9"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\ud83d")", "\xEF\xBF\xBD"},  // a lone surrogate, as Go's decoder reads it
      {"\"\xE6\x98\xBE\"", "\xE6\x98\xBE"},
  };
  for (const Case& c : cases) {
    JsonScan j(c.json);
    EXPECT_EQ(j.string(), c.text) << c.json;
  }
}

// Whatever is not JSON fails, wherever it sits, skipped or read.
TEST(JsonScan, RefusesWhatIsNotJson) {
  const char* cases[] = {
      "",        "{",        "{\"a\"}",  "{\"a\":1,}", "[1,]",  "[1 2]",         "{,}",
      "[,1]",    "01",       "1.",       "-",          "1e",    "tru",           "nul",
      "\"\\x\"", "\"\x01\"", "\"\xff\"", "\"\\u12\"",  "{1:2}", "[\"a\" \"b\"]", "{\"a\":1}}",
      "[1] [2]",
  };
  for (const char* text : cases) {
    JsonScan j(text);
    // finish() is needed here: "[1] [2]" starts with a complete value, so skip() alone would
    // accept it.
    EXPECT_THROW(
        {
          j.skip();
          j.finish();
        },
        JsonScanError)
        << text;
  }
}

// Nesting is bounded whether a value is read or skipped, so a body nested
// without end stops at the bound.
TEST(JsonScan, NestingIsBounded) {
  const std::string deep = std::string(65, '[') + std::string(65, ']');
  const std::string fits = std::string(64, '[') + std::string(64, ']');
  EXPECT_THROW(JsonScan(deep, 64).skip(), JsonScanError);
  EXPECT_NO_THROW(JsonScan(fits, 64).skip());
  // Four levels against a bound of 3: begin_array() uses one, and the three left for skip() would
  // fit on their own.
  const std::string four_deep = std::string(3, '[') + "[]" + std::string(3, ']');
  JsonScan j(four_deep, 3);
  j.begin_array();
  ASSERT_TRUE(j.next_element());
  EXPECT_THROW(j.skip(), JsonScanError);
}

TEST(JsonScan, GoFieldNamesMatchInAnyCase) {
  struct Case {
    const char* key;
    const char* field;
    bool match;
  };
  // Literals are split after a hex escape where the next letter, such as e or d, would be read as
  // another hex digit.
  const Case cases[] = {
      {"NodeNames", "nodenames", true},
      {"nodenames", "nodenames", true},
      {"NODENAMES", "nodenames", true},
      {"NodeName", "nodenames", false},
      {"Node\xC5\xBF", "nodes", true},
      {"\xE2\x84\xAA"
       "ey",
       "key", true},
      {"Nodes ", "nodes", false},
      {"N\xC3\xB6"
       "des",
       "nodes", false},
  };
  for (const Case& c : cases) EXPECT_EQ(go_field_name_matches(c.key, c.field), c.match) << c.key;
}

}  // namespace
}  // namespace vantor
