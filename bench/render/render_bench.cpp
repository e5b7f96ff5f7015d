// render_bench.cpp - nanoseconds per word of dotemplate (draws and page) for 20 and for
// 100,000 words over the project's word list, and their ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "wordshow/random.hpp"
#include "wordshow/render.hpp"
#include "wordshow/words.hpp"

namespace {

// Keeps the pages observable so that the rendering is not optimised away.
volatile std::size_t page_bytes = 0;

// Best time per word over several batches, each of `pages` pages of `count` words.
double ns_per_word(std::int32_t count, int pages) {
  double best = 1e300;
  for (int batch = 0; batch < 7; ++batch) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < pages; ++i) page_bytes = page_bytes + wordshow::dotemplate(count).size();
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    best = std::min(best, spent.count() / (double(count) * pages));
  }
  return best;
}

}  // namespace

int main() {
  wordshow::load_word_file(WORDS_FILE);
  if (wordshow::word_count() == 0) {
    std::printf("render: FAILED, no words in %s\n", WORDS_FILE);
    return 1;
  }
  wordshow::set_random_state(20261221);
  const double small = ns_per_word(20, 20000), large = ns_per_word(100000, 8);
  std::printf(
      "render: dotemplate 100000 words / 20 words per word = %.2f (20: %.1f ns/word, 100000: %.1f "
      "ns/word)\n",
      large / small, small, large);
  return 0;
}
