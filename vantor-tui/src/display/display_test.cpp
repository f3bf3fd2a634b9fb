/*
 * Checks the building blocks that the reports share: table drawing, the catalog listing row, the
 * JSON writer and the colour helpers. Each test compares complete output, so a change in spacing,
 * key order or escapes shows up as a failure.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "display/listings.hpp"
#include "display/style.hpp"
#include "display/table.hpp"
#include "json_docs/json_output.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

// The second column is as wide as "12345" plus a space on each side, hence seven dashes. The empty
// last cell must still be padded to that width.
TEST(RenderTable, WidthsInDisplayColumns) {
  std::string table = render_table({"名称", "n"}, {{"ab", "12345"}, {"模型🟢", ""}});
  // "名称" is four columns wide, "模型🟢" six: the first column takes six plus padding.
  EXPECT_EQ(table,
            "╭────────┬───────╮\n"
            "│ 名称   │ n     │\n"
            "├────────┼───────┤\n"
            "│ ab     │ 12345 │\n"
            "│ 模型🟢 │       │\n"
            "╰────────┴───────╯\n");
}

TEST(ListingRow, PlaceholdersAndContextInThousands) {
  CatalogModel m;
  m.name = "org/model";
  m.provider = "Org";
  m.parameter_count = "7.0B";
  m.quantization = "Q4_K_M";
  struct Case {
    std::uint32_t ctx;
    const char* text;
  };
  // Thousands come from division by 1000 with the remainder dropped, not by 1024: 131072 gives
  // "131k", 2048 gives "2k" and 999 gives "0k".
  for (auto c : {Case{131072, "131k"}, Case{2048, "2k"}, Case{999, "0k"}}) {
    m.context_length = c.ctx;
    EXPECT_EQ(listing_row(m), (std::vector<std::string>{"--", "org/model", "Org", "7.0B", "-", "-",
                                                        "Q4_K_M", "-", "-", "-", c.text}));
  }
}

TEST(JsonDocument, WritingRules) {
  // ordered_json keeps insertion order, which the expected text relies on. A whole double keeps
  // its ".0", and infinity and NaN become null because JSON has no notation for them.
  nlohmann::ordered_json doc = {{"integral", 8.0},
                                {"fraction", 15.57},
                                {"int", 3},
                                {"inf", std::numeric_limits<double>::infinity()},
                                {"nan", std::nan("")},
                                {"label", "完美"},
                                {"empty_array", nlohmann::ordered_json::array()},
                                {"empty_object", nlohmann::ordered_json::object()}};
  EXPECT_EQ(format_json_document(doc),
            "{\n"
            "  \"integral\": 8.0,\n"
            "  \"fraction\": 15.57,\n"
            "  \"int\": 3,\n"
            "  \"inf\": null,\n"
            "  \"nan\": null,\n"
            "  \"label\": \"完美\",\n"
            "  \"empty_array\": [],\n"
            "  \"empty_object\": {}\n"
            "}\n");
  // Summary objects sort their keys.
  nlohmann::json sorted = {{"b", 1}, {"a", 0.1}};
  EXPECT_EQ(format_json_document(sorted), "{\n  \"a\": 0.1,\n  \"b\": 1\n}\n");
  // The byte 0xff can't occur in valid UTF-8, so the writer must throw its own error type instead
  // of producing a document.
  EXPECT_THROW(format_json_document(nlohmann::json("\xff")), JsonWriteError);
}

TEST(Styles, PlainWhenOffEscapesWhenOn) {
  set_colors_enabled(false);
  EXPECT_EQ(bold_cyan("t"), "t");
  set_colors_enabled(true);
  // A single reset at the end closes both bold and cyan.
  EXPECT_EQ(bold_cyan("t"), "\x1b[1m\x1b[36mt\x1b[0m");
  EXPECT_EQ(yellow("t"), "\x1b[33mt\x1b[0m");
  EXPECT_EQ(color_by_name("orange"), Color::White);
  set_colors_enabled(false);
}

}  // namespace
}  // namespace vantor
