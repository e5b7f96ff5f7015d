// draw_test.cpp - the shared generator and the draws: range, bias, uniformity under several
// threads at once, one sequence per thread alone, seeding and the hook that makes draws
// reproducible.
#include <algorithm>
#include <atomic>
#include <cmath>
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

// Chi-squared of the counts against equal expected counts.
double chi_squared(const std::vector<long>& counts) {
  double total = 0;
  for (const long c : counts) total += static_cast<double>(c);
  const double expected = total / static_cast<double>(counts.size());
  double chi = 0;
  for (const long c : counts)
    chi += (static_cast<double>(c) - expected) * (static_cast<double>(c) - expected) / expected;
  return chi;
}

// The chi-squared value that a uniform source exceeds with a probability of about one in a
// million, for `buckets` buckets (Wilson and Hilferty's approximation).
double chi_squared_limit(std::size_t buckets) {
  const double df = static_cast<double>(buckets - 1), z = 4.753, a = 2.0 / (9.0 * df);
  return df * std::pow(1.0 - a + z * std::sqrt(a), 3.0);
}

TEST(WordshowDrawTest, DrawsFromSeveralThreadsAtOnceAreUniform) {
  constexpr int THREADS = 8, PER_THREAD = 250000;
  wordshow::seed_random();
  // 64 divides the outputs evenly; 100 and 74583 (the word list's size) need rejections.
  for (const std::size_t n : {std::size_t{64}, std::size_t{100}, std::size_t{74583}}) {
    const std::size_t buckets = std::min<std::size_t>(n, 100);
    std::vector<std::vector<long>> counts(THREADS, std::vector<long>(buckets));
    std::vector<std::thread> threads;
    for (std::vector<long>& mine : counts) {
      threads.emplace_back([&mine, n, buckets] {
        std::size_t drawn[100];
        for (int i = 0; i < PER_THREAD; i += 100) {
          wordshow::draw_many(n, drawn);
          for (const std::size_t d : drawn) ++mine[(d - 1) * buckets / n];
        }
      });
    }
    for (std::thread& t : threads) t.join();
    std::vector<long> all(buckets);
    for (const std::vector<long>& mine : counts) {
      EXPECT_LT(chi_squared(mine), chi_squared_limit(buckets)) << "one thread, n = " << n;
      for (std::size_t b = 0; b < buckets; ++b) all[b] += mine[b];
    }
    EXPECT_LT(chi_squared(all), chi_squared_limit(buckets)) << "all threads, n = " << n;
  }
}

// splitmix64 of counter value k: the generator's output for it.
std::uint64_t output_at(std::uint64_t state, std::uint64_t k) {
  std::uint64_t z = state + k * 0x9E3779B97F4A7C15u;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

TEST(WordshowDrawTest, OneThreadAloneFollowsTheCounterAcrossRuns) {
  // Several thousand outputs span several of the runs that a thread takes at a time.
  wordshow::set_random_state(424242);
  for (std::uint64_t k = 1; k <= 5000; ++k)
    ASSERT_EQ(wordshow::next_random(), output_at(424242, k)) << k;
}

TEST(WordshowDrawTest, ABatchDrawsWhatSingleDrawsWould) {
  for (const std::size_t n : {std::size_t{1}, std::size_t{37}, SIZE_MAX / 3 * 2}) {
    wordshow::set_random_state(7);
    std::vector<std::size_t> single(3000);
    for (std::size_t& d : single) d = wordshow::draw(n);
    wordshow::set_random_state(7);
    std::vector<std::size_t> batch(3000);
    wordshow::draw_many(n, batch);
    EXPECT_EQ(single, batch) << n;
  }
}

TEST(WordshowDrawTest, SettingTheStateReachesAThreadThatAlreadyDrew) {
  wordshow::set_random_state(99);
  const std::uint64_t first = wordshow::next_random();
  std::atomic<int> step{0};
  std::uint64_t seen = 0;
  std::thread other([&] {
    wordshow::next_random();  // takes a run from the old state
    step = 1;
    while (step != 2) std::this_thread::yield();
    seen = wordshow::next_random();
  });
  while (step != 1) std::this_thread::yield();
  wordshow::set_random_state(99);
  step = 2;
  other.join();
  EXPECT_EQ(seen, first);
}

}  // namespace
