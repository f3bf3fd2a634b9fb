#include "serve_api/answer_store.hpp"

#include <gtest/gtest.h>

namespace vantor {
namespace {

StoredAnswer body_of(std::size_t n, char c = 'x') {
  return {200, "application/json", std::string(n, c)};
}

TEST(AnswerStore, OneBodyServesEveryHolderAndCountsOnce) {
  AnswerStore store({.kept_bytes = 1000, .held_bytes = 2000, .always = 10});
  EXPECT_FALSE(store.find("/a"));
  auto first = store.admit("/a", body_of(300));
  auto second = store.find("/a");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(&first.answer().body, &second.answer().body);  // the same bytes, not a copy
  EXPECT_EQ(store.held_bytes(), 300u);
  // A second answer made for a key kept meanwhile gives way to the kept one.
  auto late = store.admit("/a", body_of(300, 'y'));
  EXPECT_EQ(&late.answer().body, &first.answer().body);
  first = {};
  second = {};
  late = {};
  EXPECT_EQ(store.held_bytes(), 300u);  // still kept
  EXPECT_EQ(store.kept_bytes(), 300u);

  // Not kept: counted while written, then gone.
  {
    auto once = store.admit("", body_of(500));
    EXPECT_EQ(store.held_bytes(), 800u);
  }
  EXPECT_EQ(store.held_bytes(), 300u);
}

TEST(AnswerStore, KeptAnswersGoLeastRecentFirstAndBusyOnesStayCounted) {
  AnswerStore store({.kept_bytes = 1000, .held_bytes = 1500, .always = 10});
  for (const char* key : {"/a", "/b", "/c"}) (void)store.admit(key, body_of(300));
  (void)store.find("/a");  // used again: /b is now the least recent
  auto busy = store.admit("/d", body_of(300));
  EXPECT_FALSE(store.find("/b"));
  EXPECT_TRUE(store.find("/a") && store.find("/c") && store.find("/d"));
  EXPECT_EQ(store.kept_bytes(), 900u);

  // /d, being written, is let go by the kept list but stays held until written.
  auto big = store.admit("/e", body_of(900));
  ASSERT_TRUE(big);
  EXPECT_FALSE(store.find("/d"));
  EXPECT_EQ(store.kept_bytes(), 900u);
  EXPECT_EQ(store.held_bytes(), 1200u);
  busy = {};
  EXPECT_EQ(store.held_bytes(), 900u);
}

TEST(AnswerStore, HeldBytesAreBoundedExceptForSmallAnswers) {
  AnswerStore store({.kept_bytes = 1000, .held_bytes = 1000, .always = 100});
  auto a = store.admit("", body_of(400));
  auto b = store.admit("", body_of(400));
  (void)store.admit("/idle", body_of(150));  // kept, not being written
  // Room is made by letting idle kept answers go; busy ones cannot be.
  auto c = store.admit("", body_of(200));
  ASSERT_TRUE(c);
  EXPECT_FALSE(store.find("/idle"));
  EXPECT_FALSE(store.admit("/big", body_of(300)));
  EXPECT_FALSE(store.find("/big"));
  auto small = store.admit("", body_of(100));  // a cheap route's answer is never refused
  EXPECT_TRUE(small);
  EXPECT_EQ(store.held_bytes(), 1100u);
  a = {};
  EXPECT_TRUE(store.admit("/big", body_of(300)));
}

}  // namespace
}  // namespace vantor
