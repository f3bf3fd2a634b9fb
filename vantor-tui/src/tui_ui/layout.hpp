#pragma once
// Splitting a rectangle into bands (vertical) or columns (horizontal) by
// constraints. Screens describe their layout as a list of constraints; the
// table uses the same rule for its column widths.

#include <span>
#include <vector>

#include "tui_ui/cell_buffer.hpp"

namespace vantor {

enum class ConstraintKind { Length, Min, Percentage };

struct Constraint {
  ConstraintKind kind = ConstraintKind::Length;
  int value = 0;
};

inline Constraint length(int n) { return Constraint{ConstraintKind::Length, n}; }
inline Constraint min_size(int n) { return Constraint{ConstraintKind::Min, n}; }
inline Constraint percentage(int p) { return Constraint{ConstraintKind::Percentage, p}; }

// Sizes of the segments of `total` cells, one per constraint, `spacing` cells
// between neighbours. The rule:
//  1. Each segment asks for its base size: a Length its value, a Min its value,
//     a Percentage that share of the total (rounded down).
//  2. When the bases do not fit, segments are served in order and each takes
//     what is left, so the last ones shrink or vanish first.
//  3. Otherwise the remainder goes to the Min segments in equal parts, the
//     first of them taking the odd cells; without a Min segment the last
//     segment takes it.
std::vector<int> split_sizes(int total, std::span<const Constraint> constraints, int spacing = 0);

// Bands from top to bottom.
std::vector<Rect> split_vertical(const Rect& area, std::span<const Constraint> constraints);

// Columns from left to right, `spacing` cells apart.
std::vector<Rect> split_horizontal(const Rect& area, std::span<const Constraint> constraints,
                                   int spacing = 0);

// A rectangle of `width` x `height` (each capped at the area) centred in
// `area`, its offset rounded down.
Rect centered(const Rect& area, int width, int height);

}  // namespace vantor
