// wordload_bench.cpp - times the word-list load of a 1,000,000-line file as a whole process
// against `wc -l` on the same file, and prints their ratio.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

extern char** environ;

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

// Wall time of one run of argv in `dir`, output discarded; negative when it does not succeed.
double run_seconds(const fs::path& dir, std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const fs::path previous = fs::current_path();
  fs::current_path(dir);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  int status = 0;
  if (spawned == 0) waitpid(pid, &status, 0);
  const auto stop = std::chrono::steady_clock::now();
  fs::current_path(previous);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(stop - start).count();
}

double median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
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
    load.push_back(run_seconds(dir, {PROBE}));
    count.push_back(run_seconds(dir, {"wc", "-l", "data/ewords.txt"}));
  }
  fs::remove_all(dir);
  if (*std::min_element(load.begin(), load.end()) < 0 ||
      *std::min_element(count.begin(), count.end()) < 0) {
    std::printf("wordload: FAILED to run the load or wc -l\n");
    return 1;
  }
  const double l = median(load), w = median(count);
  std::printf("wordload: load of %d lines / wc -l = %.2f (load %.2f ms, wc -l %.2f ms, median of %d; aim <= 3)\n",
              LINES, l / w, l * 1e3, w * 1e3, RUNS);
  return 0;
}
