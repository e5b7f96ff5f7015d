// child.hpp - test code or a built program run in a child process, with what it left behind.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test_support {

using knobs = std::vector<std::pair<std::string, std::string>>;

// Runs `body` in a forked child inside `dir`, with `settings` added to its environment and its
// standard output and error written to dir/stdout and dir/stderr. After `body` the child leaves
// with exit(0), so its standard output is flushed and the leak checker of a sanitizer build
// looks at it too; a child still running after `limit_seconds` dies of SIGALRM rather than
// hanging the test. Returns the exit status, or 128 + the signal number.
int run_in_child(const std::filesystem::path& dir, const knobs& settings,
                 const std::function<void()>& body, unsigned limit_seconds = 60);

// What a program run to its end gave.
struct outcome {
  int status = -1;  // exit status, or 128 + the signal number
  std::string out, err;
};

// The program's standard input.
enum class input { empty, closed, given };

// Runs argv[0] with the arguments and exactly the environment `env` ("NAME=value"), standard
// input empty, closed or holding `given`, and collects its output.
outcome run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    input in = input::empty, std::string_view given = {});

}  // namespace test_support
