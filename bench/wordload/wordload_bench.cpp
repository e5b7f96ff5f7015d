// wordload_bench.cpp - times the load of the built plug-in (dlopen, which runs its constructor:
// the web-server library's binding and the read of a 1,000,000-line data/ewords.txt) as a whole
// process against `wc -l` on the same file, and prints their ratio; also the same load without
// a word file, the part of the time that does not depend on the file.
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

// A folder laid out as the host's: lib/libmongoose.so, and data/ewords.txt when `with_words`.
fs::path make_stage(const fs::path& dir, bool with_words) {
  fs::create_directories(dir / "lib");
  fs::create_symlink(MONGOOSE, dir / "lib" / "libmongoose.so");
  if (with_words) {
    fs::create_directories(dir / "data");
    write_word_file(dir / "data" / "ewords.txt");
  }
  return dir;
}

}  // namespace

int main() {
  char name[] = "/tmp/wordload-bench-XXXXXX";
  if (mkdtemp(name) == nullptr) return 2;
  const fs::path dir = name;
  const fs::path full = make_stage(dir / "full", true), bare = make_stage(dir / "bare", false);
  std::vector<double> load, count, fixed;
  // Alternating the three keeps them under the same cache and machine load.
  for (int i = 0; i < RUNS; ++i) {
    load.push_back(bench::run_seconds({LOADER, PLUGIN}, full));
    count.push_back(bench::run_seconds({"wc", "-l", "data/ewords.txt"}, full));
    fixed.push_back(bench::run_seconds({LOADER, PLUGIN}, bare));
  }
  fs::remove_all(dir);
  for (const auto* times : {&load, &count, &fixed}) {
    if (*std::min_element(times->begin(), times->end()) < 0) {
      std::printf("wordload: FAILED to run the plug-in's load or wc -l\n");
      return 1;
    }
  }
  const double l = bench::median(load), w = bench::median(count), f = bench::median(fixed);
  std::printf(
      "wordload: plug-in load with %d lines / wc -l = %.2f (load %.2f ms, wc -l %.2f ms, load "
      "without a word file %.2f ms; median of %d; aim <= 3)\n",
      LINES, l / w, l * 1e3, w * 1e3, f * 1e3, RUNS);
  return 0;
}
