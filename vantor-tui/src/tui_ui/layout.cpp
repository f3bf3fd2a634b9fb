/*
 * Turns constraints into rectangles in two steps: split_sizes works out a list of cell counts, and
 * the vertical and horizontal splits walk that list, placing one Rect after another along their
 * axis.
 */
#include "tui_ui/layout.hpp"

#include <algorithm>

namespace vantor {

std::vector<int> split_sizes(int total, std::span<const Constraint> constraints, int spacing) {
  std::vector<int> sizes(constraints.size(), 0);
  if (constraints.empty()) return sizes;
  // n segments have n - 1 gaps, taken off before sharing: 20 cells with three segments and spacing
  // 1 leave 18. The early return above keeps size() - 1 from wrapping on an empty list.
  total = std::max(0, total - std::max(0, spacing) * static_cast<int>(constraints.size() - 1));

  long long wanted = 0;
  int min_segments = 0;
  for (std::size_t i = 0; i < constraints.size(); ++i) {
    const Constraint& c = constraints[i];
    int v = std::max(0, c.value);
    if (c.kind == ConstraintKind::Percentage) {
      // Multiplied in long long so that a large total cannot overflow; 55 percent of 81 is 4455 /
      // 100 = 44.
      v = static_cast<int>(static_cast<long long>(total) * std::min(v, 100) / 100);
    }
    if (c.kind == ConstraintKind::Min) ++min_segments;
    sizes[i] = v;
    wanted += v;
  }

  if (wanted > total) {
    int left = total;
    for (int& s : sizes) {
      s = std::min(s, left);
      left -= s;
    }
    return sizes;
  }

  int remainder = total - static_cast<int>(wanted);
  if (min_segments == 0) {
    sizes.back() += remainder;
    return sizes;
  }
  int share = remainder / min_segments;
  int odd = remainder % min_segments;
  for (std::size_t i = 0; i < constraints.size(); ++i) {
    if (constraints[i].kind != ConstraintKind::Min) continue;
    // 25 cells for Min 5, Length 10, Min 5 leave 5 over: share 2, odd 1, giving 8, 10 and 7.
    sizes[i] += share + (odd > 0 ? 1 : 0);
    if (odd > 0) --odd;
  }
  return sizes;
}

std::vector<Rect> split_vertical(const Rect& area, std::span<const Constraint> constraints) {
  std::vector<int> sizes = split_sizes(area.height, constraints);
  std::vector<Rect> out;
  out.reserve(sizes.size());
  int y = area.y;
  for (int h : sizes) {
    out.push_back(Rect{area.x, y, area.width, h});
    y += h;
  }
  return out;
}

std::vector<Rect> split_horizontal(const Rect& area, std::span<const Constraint> constraints,
                                   int spacing) {
  std::vector<int> sizes = split_sizes(area.width, constraints, spacing);
  std::vector<Rect> out;
  out.reserve(sizes.size());
  int x = area.x;
  for (int w : sizes) {
    out.push_back(Rect{x, area.y, w, area.height});
    // Capped so that segments squeezed to nothing, and their gaps, do not start beyond the right
    // edge.
    x = std::min(x + w + spacing, area.right());
  }
  return out;
}

Rect centered(const Rect& area, int width, int height) {
  width = std::clamp(width, 0, area.width);
  height = std::clamp(height, 0, area.height);
  return Rect{area.x + (area.width - width) / 2, area.y + (area.height - height) / 2, width,
              height};
}

}  // namespace vantor
