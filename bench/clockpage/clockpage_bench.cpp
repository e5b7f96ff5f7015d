// clockpage_bench.cpp - one process starts per CGI request, so clockpage's speed is its start-up:
// times whole runs of clockpage against a minimal C program that prints the same bytes and
// prints the ratio of their median run times (aim: at most 0.8, below what any dynamically
// linked program reaches).
#include <algorithm>
#include <cstdio>
#include <vector>

#include "../timing.hpp"

namespace {

constexpr int RUNS = 400;

}  // namespace

int main() {
  std::vector<double> page, minimal;
  // Alternating the two keeps both under the same cache and machine load.
  for (int i = 0; i < RUNS; ++i) {
    page.push_back(bench::run_seconds({CLOCKPAGE}));
    minimal.push_back(bench::run_seconds({MINIMAL}));
  }
  if (*std::min_element(page.begin(), page.end()) < 0 ||
      *std::min_element(minimal.begin(), minimal.end()) < 0) {
    std::printf("clockpage: FAILED to run clockpage or the C program\n");
    return 1;
  }
  const double p = bench::median(page), m = bench::median(minimal);
  std::printf(
      "clockpage: clockpage / minimal C program = %.2f (%.0f us against %.0f us, "
      "median of %d; aim <= 0.8)\n",
      p / m, p * 1e6, m * 1e6, RUNS);
  return 0;
}
