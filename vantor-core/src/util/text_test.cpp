#include "util/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantor {
namespace {

TEST(TruncateChars, CountsCharactersNotBytes) {
  struct Case {
    std::string in;
    std::size_t n;
    std::string out;
  };
  const std::string cjk40 = [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "模";
    return s;
  }();
  for (const auto& c : std::vector<Case>{
           {"abc", 3, "abc"},
           {std::string(32, 'a'), 32, std::string(32, 'a')},
           {std::string(33, 'a'), 32, std::string(29, 'a') + "..."},
           {cjk40, 32, cjk40.substr(0, 29 * 3) + "..."},
           {"模型", 2, "模型"},
       })
    EXPECT_EQ(truncate_chars(c.in, c.n), c.out) << c.in;
  EXPECT_EQ(pad_chars("模型", 4), "模型  ");
  EXPECT_EQ(pad_chars("abcdef", 4), "abcdef");
}

}  // namespace
}  // namespace vantor
