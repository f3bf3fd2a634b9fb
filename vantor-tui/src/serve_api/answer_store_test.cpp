#include "serve_api/answer_store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace vantor {
namespace {

StoredAnswer body_of(std::size_t n, char c = 'x') {
  return {200, "application/json", std::string(n, c)};
}

std::size_t cost(std::string_view key, std::size_t body) { return AnswerStore::cost(key, body); }

TEST(AnswerStore, OneBodyServesEveryHolderAndCountsOnce) {
  AnswerStore store({.kept_bytes = 10000, .held_bytes = 20000, .always = 100});
  EXPECT_FALSE(store.find("/a"));
  auto first = store.admit("/a", body_of(3000));
  auto second = store.find("/a");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(&first.answer().body, &second.answer().body);  // the same bytes, not a copy
  EXPECT_EQ(store.held_bytes(), cost("/a", 3000));
  // A second answer made for a key kept meanwhile gives way to the kept one.
  auto late = store.admit("/a", body_of(3000, 'y'));
  EXPECT_EQ(&late.answer().body, &first.answer().body);
  first = {};
  second = {};
  late = {};
  EXPECT_EQ(store.held_bytes(), cost("/a", 3000));  // still kept
  EXPECT_EQ(store.kept_bytes(), cost("/a", 3000));

  // Not kept: counted while written, then gone.
  {
    auto once = store.admit("", body_of(5000));
    EXPECT_EQ(store.held_bytes(), cost("/a", 3000) + cost("", 5000));
  }
  EXPECT_EQ(store.held_bytes(), cost("/a", 3000));
}

TEST(AnswerStore, KeptAnswersGoLeastRecentFirstAndBusyOnesStayCounted) {
  const std::size_t u = cost("/a", 3000);  // every key here is as long
  AnswerStore store({.kept_bytes = 3 * u + 100, .held_bytes = 5 * u, .always = 100});
  for (const char* key : {"/a", "/b", "/c"}) (void)store.admit(key, body_of(3000));
  (void)store.find("/a");  // used again: /b is now the least recent
  auto busy = store.admit("/d", body_of(3000));
  EXPECT_FALSE(store.find("/b"));
  EXPECT_TRUE(store.find("/a") && store.find("/c") && store.find("/d"));
  EXPECT_EQ(store.kept_bytes(), 3 * u);

  // Room for a large one: the idle /a goes first, then the kept list lets
  // go of /c and of /d, which stays held while it is being written.
  auto big = store.admit("/e", body_of(3 * u - cost("/e", 0)));
  ASSERT_TRUE(big);
  EXPECT_FALSE(store.find("/a") || store.find("/c") || store.find("/d"));
  EXPECT_EQ(store.kept_bytes(), 3 * u);
  EXPECT_EQ(store.held_bytes(), 4 * u);
  busy = {};
  EXPECT_EQ(store.held_bytes(), 3 * u);
}

TEST(AnswerStore, HeldBytesAreBoundedExceptForSmallAnswers) {
  const std::size_t limit = 2 * cost("", 4000) + cost("/idle", 1500);
  AnswerStore store({.kept_bytes = limit, .held_bytes = limit, .always = cost("", 1000)});
  auto a = store.admit("", body_of(4000));
  auto b = store.admit("", body_of(4000));
  (void)store.admit("/idle", body_of(1500));  // kept, not being written
  // Room is made by letting idle kept answers go; busy ones cannot be.
  auto c = store.admit("", body_of(1505));
  ASSERT_TRUE(c);
  EXPECT_FALSE(store.find("/idle"));
  EXPECT_FALSE(store.admit("/big", body_of(2000)));
  EXPECT_FALSE(store.find("/big"));
  auto small = store.admit("", body_of(1000));  // a cheap route's answer is never refused
  EXPECT_TRUE(small);
  EXPECT_EQ(store.held_bytes(), limit + cost("", 1000));
  a = {};
  EXPECT_TRUE(store.admit("/big", body_of(2000)));
}

TEST(AnswerStore, AnswersWithoutABodyAreKeptWithinTheLimitToo) {
  // Endless distinct paths answered 404 with no body.
  const std::size_t limit = 100 * cost("/missing/0000", 0);
  AnswerStore store({.kept_bytes = limit, .held_bytes = 1 << 20});
  for (int i = 1000; i < 3000; ++i)
    (void)store.admit("/missing/" + std::to_string(i), {404, "", "", false});
  EXPECT_EQ(store.kept_bytes(), limit);
  EXPECT_TRUE(store.find("/missing/2999"));
  EXPECT_FALSE(store.find("/missing/1000"));
}

// Requests for one answer while it is being made wait for it: a burst for a
// large listing makes it once and holds it once. One too large to keep is
// made by each asker in turn, never by all at once.
TEST(AnswerStore, ABurstForOneAnswerMakesItOnce) {
  struct Case {
    std::size_t body;
    int makes;
  };
  for (const Case c : {Case{3000, 1}, Case{20000, 4}}) {
    AnswerStore store({.kept_bytes = 10000, .held_bytes = 100000, .always = 100});
    constexpr int kAskers = 4;
    std::atomic<int> makes{0}, making{0}, most_at_once{0};
    auto make = [&] {
      const int now = ++making;
      for (int seen = most_at_once; now > seen && !most_at_once.compare_exchange_weak(seen, now);) {
      }
      ++makes;
      // The first maker waits until every other asker waits for it (or, were
      // nothing shared, is making its own), so the burst really overlaps.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (makes == 1 && store.waiting() + makes < kAskers &&
             std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
      --making;
      return body_of(c.body);
    };
    std::vector<std::thread> askers;
    std::atomic<int> answered{0};
    for (int i = 0; i < kAskers; ++i)
      askers.emplace_back([&] {
        if (auto held = store.find_or_make("/api/v1/models", make)) ++answered;
      });
    for (auto& t : askers) t.join();
    EXPECT_EQ(answered, kAskers) << c.body;
    EXPECT_EQ(makes, c.makes) << c.body;
    EXPECT_EQ(most_at_once, 1) << c.body;
    EXPECT_EQ(store.waiting(), 0u);
  }
}

}  // namespace
}  // namespace vantor
