// wordload_bench.cpp - times the word-list load of a 1,000,000-line file as a whole process
// against `wc -l` on the same file, and prints their ratio.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../timing.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int LINES = 1000000;
constexpr int RUNS = 21;

// A word file of LINES lines cycled from the project's word list, as a realistic mix of lengths.
void write_word_file(const fs::path& path) {
  std::ifstream in(WORDS_FILE);
  std::vector<std::string> words;
  for (std::string line; std::getline(in, line);) words.push_back(line);
  if (words.empty()) words.push_back("word");
  std::string bytes;
  for (int i = 0; i < LINES; ++i) bytes += words[static_cast<std::size_t>(i) % words.size()] + '\n';
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

int main() {
  char name[] = "/tmp/wordload-bench-XXXXXX";
  if (mkdtemp(name) == nullptr) return 2;
  const fs::path dir = name;
  fs::create_directories(dir / "data");
  write_word_file(dir / "data" / "ewords.txt");
  std::vector<double> load, count;
  // Alternating the two keeps both under the same cache and machine load.
  for (int i = 0; i < RUNS; ++i) {
    load.push_back(bench::run_seconds({PROBE}, dir));
    count.push_back(bench::run_seconds({"wc", "-l", "data/ewords.txt"}, dir));
  }
  fs::remove_all(dir);
  if (*std::min_element(load.begin(), load.end()) < 0 ||
      *std::min_element(count.begin(), count.end()) < 0) {
    std::printf("wordload: FAILED to run the load or wc -l\n");
    return 1;
  }
  const double l = bench::median(load), w = bench::median(count);
  std::printf(
      "wordload: load of %d lines / wc -l = %.2f (load %.2f ms, wc -l %.2f ms, median of %d; aim "
      "<= 3)\n",
      LINES, l / w, l * 1e3, w * 1e3, RUNS);
  return 0;
}
