/*
 * Checks the sharing rule of split_sizes with a table of cases, then the placing and centring of
 * rectangles with worked examples.
 */
#include "tui_ui/layout.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace vantor {
namespace {

TEST(SplitSizes, FollowsTheDistributionRule) {
  struct Case {
    const char* label;
    int total;
    std::vector<Constraint> constraints;
    int spacing;
    std::vector<int> want;
  };
  // In the overflow case 45 and 52 percent of 24 are 10 and 12; with the Length of 3 that asks for
  // 25, so the last segment gives up one cell and gets 11.
  const std::vector<Case> cases = {
      {"remainder goes to the Min band",
       40,
       {length(3), length(3), min_size(10), length(1)},
       0,
       {3, 3, 33, 1}},
      {"short of space: the last bands shrink first",
       8,
       {length(3), length(3), min_size(10), length(1)},
       0,
       {3, 3, 2, 0}},
      {"nothing to share", 0, {length(3), min_size(10)}, 0, {0, 0}},
      {"two Min segments share, the first takes the odd cell",
       25,
       {min_size(5), length(10), min_size(5)},
       0,
       {8, 10, 7}},
      {"percentages round down, the last segment takes the rest",
       81,
       {percentage(55), percentage(45)},
       0,
       {44, 37}},
      {"percentages that overflow are cut from the end",
       24,
       {percentage(45), length(3), percentage(52)},
       0,
       {10, 3, 11}},
      {"spacing is taken before sharing", 20, {length(2), min_size(5), length(3)}, 1, {2, 13, 3}},
      {"negative values count as zero", 5, {length(-4), min_size(-1)}, 0, {0, 5}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split_sizes(c.total, c.constraints, c.spacing), c.want) << c.label;
  }
}

TEST(Split, PlacesSegmentsSideBySide) {
  const std::vector<Constraint> cols{length(2), min_size(3), length(2)};
  // Two gaps leave 8 of the 10 cells, so the Min column grows to 4 and the columns start at 1, 4
  // and 9.
  std::vector<Rect> h = split_horizontal(Rect{1, 2, 10, 3}, cols, 1);
  EXPECT_EQ(h, (std::vector<Rect>{{1, 2, 2, 3}, {4, 2, 4, 3}, {9, 2, 2, 3}}));
  // The same constraints without gaps share 8 rows as 2, 4 and 2.
  std::vector<Rect> v = split_vertical(Rect{1, 2, 10, 8}, cols);
  EXPECT_EQ(v, (std::vector<Rect>{{1, 2, 10, 2}, {1, 4, 10, 4}, {1, 8, 10, 2}}));
}

TEST(Centered, RoundsDownAndCapsAtTheArea) {
  // (11 - 4) / 2 is 3 and (7 - 2) / 2 is 2, the half cells dropped.
  EXPECT_EQ(centered(Rect{0, 0, 11, 7}, 4, 2), (Rect{3, 2, 4, 2}));
  EXPECT_EQ(centered(Rect{2, 1, 5, 3}, 40, 9), (Rect{2, 1, 5, 3}));
}

}  // namespace
}  // namespace vantor
