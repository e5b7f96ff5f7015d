// fake_child.hpp - runs a piece of the binding in a forked child whose working folder is a fresh
// temporary folder holding lib/libmongoose.so, and keeps what the child left behind: its exit
// status, standard output and error, a report it returns, and the fake library's call log.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "child.hpp"
#include "fake/fake_log.hpp"
#include "files.hpp"

namespace child {

using test_support::knobs;
using test_support::read_file;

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
  void SetUp() override { dir = test_support::temp_dir("mgtest"); }
  void TearDown() override {
    if (HasFailure())
      std::fprintf(stderr, "child stdout:\n%s\nchild stderr:\n%s\n", out().c_str(), err().c_str());
    std::filesystem::remove_all(dir);
  }

  // Runs body in a child process inside dir, with lib/libmongoose.so linked to `library`
  // (no library at all when empty), the fake's call log in calls.log and the knobs in its
  // environment. The body's result is kept as report(). Returns the exit status, or 128 + the
  // signal number.
  int run(const std::string& library, const knobs& settings,
          const std::function<std::string()>& body) {
    if (!library.empty()) {
      std::filesystem::create_directories(dir / "lib");
      std::filesystem::create_symlink(library, dir / "lib" / "libmongoose.so");
    }
    knobs all{{"FAKE_MG_LOG", (dir / "calls.log").string()}};
    all.insert(all.end(), settings.begin(), settings.end());
    return test_support::run_in_child(dir, all,
                                      [&] { test_support::write_file(dir / "report", body()); });
  }

  std::string out() const { return read_file(dir / "stdout"); }
  std::string err() const { return read_file(dir / "stderr"); }
  std::string report() const { return read_file(dir / "report"); }
  std::string log() const { return read_file(dir / "calls.log"); }
  std::string file(const char* name) const { return read_file(dir / name); }

  std::filesystem::path dir;
};

}  // namespace child
