// clockpage_bench.cpp - one process starts per CGI request, so clockpage's speed is its start-up:
// times whole runs of clockpage against a minimal C program that prints the same bytes and
// prints the ratio of their median run times (aim: 1 or less).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

extern char** environ;

namespace {

constexpr int RUNS = 400;

// Wall time of one run of `program` with standard output discarded; negative on failure.
double run_seconds(const char* program) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(program), nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int status = 0;
  const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv, environ);
  if (spawned == 0) waitpid(pid, &status, 0);
  const auto stop = std::chrono::steady_clock::now();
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
  std::vector<double> page, minimal;
  // Alternating the two keeps both under the same cache and machine load.
  for (int i = 0; i < RUNS; ++i) {
    page.push_back(run_seconds(CLOCKPAGE));
    minimal.push_back(run_seconds(MINIMAL));
  }
  if (*std::min_element(page.begin(), page.end()) < 0 ||
      *std::min_element(minimal.begin(), minimal.end()) < 0) {
    std::printf("clockpage: FAILED to run clockpage or the C program\n");
    return 1;
  }
  const double p = median(page), m = median(minimal);
  std::printf("clockpage: clockpage / minimal C program = %.2f (%.0f us against %.0f us, median of %d;"
              " aim <= 1)\n", p / m, p * 1e6, m * 1e6, RUNS);
  return 0;
}
