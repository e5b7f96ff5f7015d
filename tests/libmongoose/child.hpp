// child.hpp - runs a piece of the binding in a forked child whose working folder is a fresh
// temporary folder holding lib/libmongoose.so, and keeps what the child left behind: its exit
// status, standard output and error, a report it returns, and the fake library's call log.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fake/fake_log.hpp"

namespace child {

using knobs = std::vector<std::pair<std::string, std::string>>;

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A text as the fake library writes it in its log: quoted, with its escapes.
inline std::string logged(std::string_view bytes) { return fake_log::quoted(bytes); }

// An address as the fake library writes it in its log.
inline std::string address(std::uintptr_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%jx", static_cast<std::uintmax_t>(value));
  return text;
}
inline std::string address(const void* p) { return address(reinterpret_cast<std::uintptr_t>(p)); }

// Fixture: a temporary working folder per test, removed afterwards.
class ChildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "mgtest-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    if (HasFailure())
      std::fprintf(stderr, "child stdout:\n%s\nchild stderr:\n%s\n", out().c_str(), err().c_str());
    std::filesystem::remove_all(dir);
  }

  // Runs body in a child process inside dir, with lib/libmongoose.so linked to `library`
  // (no library at all when empty) and the knobs in its environment. The body's result is
  // kept as report(). Returns the exit status, or 128 + the signal number.
  int run(const std::string& library, const knobs& settings,
          const std::function<std::string()>& body) {
    if (!library.empty()) {
      std::filesystem::create_directories(dir / "lib");
      std::filesystem::create_symlink(library, dir / "lib" / "libmongoose.so");
    }
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) enter_child(settings, body);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string out() const { return read_file(dir / "stdout"); }
  std::string err() const { return read_file(dir / "stderr"); }
  std::string report() const { return read_file(dir / "report"); }
  std::string log() const { return read_file(dir / "calls.log"); }
  std::string file(const char* name) const { return read_file(dir / name); }

  std::filesystem::path dir;

 private:
  [[noreturn]] void enter_child(const knobs& settings, const std::function<std::string()>& body) {
    if (chdir(dir.c_str()) != 0) _exit(120);
    setenv("FAKE_MG_LOG", (dir / "calls.log").c_str(), 1);
    for (const auto& [name, value] : settings) setenv(name.c_str(), value.c_str(), 1);
    redirect(STDOUT_FILENO, "stdout");
    redirect(STDERR_FILENO, "stderr");
    std::string result = body();
    std::ofstream(dir / "report", std::ios::binary) << result;
    // exit, not _exit: standard output is flushed and the leak checker of a sanitizer build
    // looks at the child too.
    std::exit(0);
  }

  void redirect(int fd, const char* name) {
    int file = open((dir / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (file < 0 || dup2(file, fd) < 0) _exit(121);
    close(file);
  }
};

}  // namespace child
