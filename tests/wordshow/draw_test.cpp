// draw_test.cpp - the shared generator and the draws: range, bias, threads and seeding.
#include <cstdint>
#include <limits>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "wordshow/random.hpp"

namespace {

TEST(WordshowDrawTest, DrawsCoverTheWholeRangeAndNoMore) {
  wordshow::set_random_state(12345);
  for (const std::size_t n : {1u, 2u, 3u, 7u, 100u}) {
    std::set<std::size_t> seen;
    for (int i = 0; i < 5000; ++i) seen.insert(wordshow::draw(n));
    EXPECT_EQ(seen.size(), n);
    EXPECT_EQ(*seen.begin(), 1u);
    EXPECT_EQ(*seen.rbegin(), n);
  }
  // Near the top of the range most raw outputs are rejected; the draw still stays inside it.
  const std::size_t huge = std::numeric_limits<std::size_t>::max() / 2 + 2;
  for (int i = 0; i < 1000; ++i) {
    const std::size_t d = wordshow::draw(huge);
    ASSERT_GE(d, 1u);
    ASSERT_LE(d, huge);
  }
}

TEST(WordshowDrawTest, DrawsAreUnbiasedForARangeNearTwoThirdsOfTheOutputs) {
  // With n about two thirds of the generator's range, a draw taken modulo n would land in the
  // lower half of 1..n two times in three; an unbiased one does so half of the time.
  const std::size_t n = std::numeric_limits<std::size_t>::max() / 3 * 2;
  wordshow::set_random_state(777);
  constexpr int DRAWS = 20000;
  int lower_half = 0;
  for (int i = 0; i < DRAWS; ++i) lower_half += wordshow::draw(n) <= n / 2;
  EXPECT_GT(lower_half, DRAWS * 47 / 100);
  EXPECT_LT(lower_half, DRAWS * 53 / 100);
}

TEST(WordshowDrawTest, ConcurrentDrawsNeverShareAState) {
  // Every output of the counter-based generator is distinct until the counter wraps, so a lost
  // update between threads shows as a repeated output.
  constexpr int THREADS = 8, PER_THREAD = 20000;
  std::vector<std::vector<std::uint64_t>> outputs(THREADS);
  std::vector<std::thread> threads;
  for (auto& out : outputs) {
    threads.emplace_back([&out] {
      for (int i = 0; i < PER_THREAD; ++i) out.push_back(wordshow::next_random());
    });
  }
  for (std::thread& t : threads) t.join();
  std::set<std::uint64_t> all;
  for (const auto& out : outputs) all.insert(out.begin(), out.end());
  EXPECT_EQ(all.size(), std::size_t{THREADS} * PER_THREAD);
}

TEST(WordshowDrawTest, SeedingTwiceGivesDifferentDraws) {
  wordshow::seed_random();
  const std::uint64_t first = wordshow::next_random();
  wordshow::seed_random();
  EXPECT_NE(wordshow::next_random(), first);
}

}  // namespace
