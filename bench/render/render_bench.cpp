// render_bench.cpp - nanoseconds per word of the page as the handler builds it, over the
// project's word list: dotemplate for a 20-word page, and the streaming render_page (pieces
// handed to a sink that drops them) for a 100,000-word page; each on one thread, then on
// THREADS threads at once (default 4), with the throughput of all of them against one.
//   render_bench [THREADS]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "wordshow/random.hpp"
#include "wordshow/render.hpp"
#include "wordshow/words.hpp"

namespace {

// Keeps the pages observable so that the rendering is not optimised away.
std::atomic<std::size_t> page_bytes{0};

void small_pages(int pages) {
  std::size_t bytes = 0;
  for (int i = 0; i < pages; ++i) bytes += wordshow::dotemplate(20).size();
  page_bytes += bytes;
}

void large_pages(int pages) {
  std::size_t bytes = 0;
  for (int i = 0; i < pages; ++i)
    wordshow::render_page(100000, [&bytes](std::string_view piece) {
      bytes += piece.size();
      return true;
    });
  page_bytes += bytes;
}

// Best wall time per word of one thread's work, over several rounds in which `threads` threads
// each render `pages` pages of `count` words at the same time.
double ns_per_word(void (*work)(int), std::int32_t count, int pages, int threads) {
  double best = 1e300;
  for (int round = 0; round < 5; ++round) {
    std::vector<std::thread> running;
    const auto start = std::chrono::steady_clock::now();
    for (int t = 0; t < threads; ++t) running.emplace_back(work, pages);
    for (std::thread& t : running) t.join();
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    best = std::min(best, spent.count() / (double(count) * pages));
  }
  return best;
}

void report(const char* what, void (*work)(int), std::int32_t count, int pages, int threads) {
  const double one = ns_per_word(work, count, pages, 1);
  const double many = ns_per_word(work, count, pages, threads);
  std::printf(
      "render: %s: %.1f ns/word on 1 thread; %.1f ns/word each on %d threads at once; "
      "throughput of %d threads / 1 thread = %.2f\n",
      what, one, many, threads, threads, threads * one / many);
}

}  // namespace

int main(int argc, char** argv) {
  const int threads = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4;
  wordshow::load_word_file(WORDS_FILE);
  if (wordshow::word_count() == 0) {
    std::printf("render: FAILED, no words in %s\n", WORDS_FILE);
    return 1;
  }
  wordshow::set_random_state(20261221);
  report("20-word page (dotemplate)", small_pages, 20, 20000, threads);
  report("100000-word page (render_page, streaming)", large_pages, 100000, 8, threads);
  return 0;
}
