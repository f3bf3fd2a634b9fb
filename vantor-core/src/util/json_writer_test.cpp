// JsonWriter against the reference, nlohmann::json's dump(): strings,
// numbers and trees of every shape must come out byte for byte the same, and
// text dump() refuses must be refused too. The documents written with it are
// held to the same reference in json_docs.
#include "util/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>

#include "json_reference.hpp"

namespace vantor {
namespace {

using testkit::hostile_texts;
using testkit::reference;

std::optional<std::string> written(const std::function<void(JsonWriter&)>& write,
                                   JsonLayout layout) {
  try {
    JsonWriter w(layout);
    write(w);
    return w.take();
  } catch (const JsonWriteError&) {
    return std::nullopt;
  }
}

void expect_string_like_dump(const std::string& s) {
  auto ours = written([&](JsonWriter& w) { w.string(s); }, JsonLayout::Compact);
  EXPECT_EQ(ours, reference(nlohmann::json(s), -1)) << testing::PrintToString(s);
}

TEST(JsonWriter, StringsEscapeAndRefuseLikeDump) {
  for (const auto& s : hostile_texts()) expect_string_like_dump(s);
  // Random bytes, mostly high ones, so every lead and continuation byte meets
  // every neighbour: the UTF-8 check must accept and refuse what dump() does.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> len(0, 12), byte(0, 255), pick(0, 3);
  for (int n = 0; n < 20000; ++n) {
    std::string s;
    for (int i = len(rng); i > 0; --i) {
      int b = byte(rng);
      if (pick(rng) == 0) b = 0x80 | (b & 0x3f);  // continuation bytes more often
      s += static_cast<char>(b);
    }
    expect_string_like_dump(s);
  }
}

TEST(JsonWriter, NumbersFormatLikeDump) {
  const double doubles[] = {0.0,
                            -0.0,
                            32.0,
                            12.3,
                            0.3,
                            0.07,
                            99.95,
                            1e-7,
                            1e-5,
                            1e20,
                            1e15,
                            1e16,
                            123456789012345.6,
                            2.5e-5,
                            -4.25,
                            8.079376,
                            10485.75,
                            10485.76,
                            std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::min(),
                            std::numeric_limits<double>::denorm_min(),
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN()};
  auto expect_like_dump = [](double d) {
    auto ours = written([&](JsonWriter& w) { w.number(d); }, JsonLayout::Compact);
    ASSERT_EQ(ours, reference(nlohmann::json(d), -1)) << std::hexfloat << d;
  };
  for (double d : doubles) expect_like_dump(d);
  // Every value the short way takes, both signs, and the doubles beside each
  // of them, which it must leave to the general writer.
  for (std::uint32_t k = 0; k <= kHundredthsLimit; ++k) {
    const double d = k / 100.0;
    for (double v : {d, -d}) expect_like_dump(v);
    if (k % 97 == 0) {
      expect_like_dump(std::nextafter(d, 0.0));
      expect_like_dump(std::nextafter(d, 1e300));
    }
  }
  std::mt19937_64 rng(11);
  for (int n = 0; n < 100000; ++n) {
    std::uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    expect_like_dump(d);
  }
  for (std::uint64_t u : {std::uint64_t{0}, std::uint64_t{42}, UINT64_MAX}) {
    auto ours = written([&](JsonWriter& w) { w.integer(u); }, JsonLayout::Compact);
    EXPECT_EQ(ours, reference(nlohmann::json(u), -1));
  }
  for (std::int64_t i : {std::int64_t{-1}, INT64_MIN, INT64_MAX}) {
    auto ours = written([&](JsonWriter& w) { w.integer(i); }, JsonLayout::Compact);
    EXPECT_EQ(ours, reference(nlohmann::json(i), -1));
  }
}

// Trees of every shape, in both layouts, sorted and in insertion order.
TEST(JsonWriter, TreesWriteLikeDumpInBothLayouts) {
  using Ordered = nlohmann::ordered_json;
  Ordered deep = Ordered::array();
  Ordered* at = &deep;
  for (int i = 0; i < 40; ++i) {  // deeper than the writer's indentation piece
    at->push_back(Ordered::object());
    at = &(*at)[0]["k"];
    *at = Ordered::array();
  }
  const Ordered trees[] = {
      Ordered::object(),
      Ordered::array(),
      Ordered(nullptr),
      Ordered("top-level text"),
      Ordered(1.5),
      Ordered::parse(R"({"z": [], "a": {}, "m": [[], {}, [1, -2, 3.25, true, null, "s"]],
                         "e": {"x": {"y": {"w": [{}]}}}})"),
      deep,
  };
  for (const auto& tree : trees) {
    const nlohmann::json sorted = tree;
    for (JsonLayout layout : {JsonLayout::Compact, JsonLayout::Pretty}) {
      const int indent = layout == JsonLayout::Pretty ? 2 : -1;
      EXPECT_EQ(written([&](JsonWriter& w) { w.tree(tree); }, layout), reference(tree, indent));
      EXPECT_EQ(written([&](JsonWriter& w) { w.tree(sorted); }, layout), reference(sorted, indent));
    }
  }
  for (const auto& s : hostile_texts()) {
    const Ordered keyed = {{s, s}, {"list", {s, 1}}};
    EXPECT_EQ(written([&](JsonWriter& w) { w.tree(keyed); }, JsonLayout::Pretty),
              reference(keyed, 2));
  }
}

}  // namespace
}  // namespace vantor
