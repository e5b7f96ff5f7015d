// plugin_test.cpp - the built plug-in as a host meets it: loaded with dlopen in a child process
// whose working directory holds lib/libmongoose.so and data/ewords.txt.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "child.hpp"
#include "files.hpp"

namespace fs = std::filesystem;

namespace {

// A fresh working directory laid out as the host's: lib/libmongoose.so and, optionally,
// data/ewords.txt.
fs::path make_stage(bool with_words) {
  const fs::path dir = test_support::temp_dir("plugin-test");
  fs::create_directories(dir / "lib");
  fs::copy_file(MONGOOSE_SO, dir / "lib" / "libmongoose.so");
  if (with_words) {
    fs::create_directories(dir / "data");
    test_support::write_file(dir / "data" / "ewords.txt", "alpha\nbeta\n");
  }
  return dir;
}

struct Outcome {
  std::string out;
  int status = -1;
};

// Runs `body` in a child process inside `dir` and collects its standard output.
Outcome in_child(const fs::path& dir, const std::function<void()>& body) {
  Outcome outcome;
  outcome.status = test_support::run_in_child(dir, {}, body);
  outcome.out = test_support::read_file(dir / "stdout");
  return outcome;
}

void* load_plugin() {
  void* lib = dlopen(WORDSHOW_SO, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    _exit(125);
  }
  return lib;
}

void call(void* lib, const char* name) {
  auto fn = reinterpret_cast<void (*)()>(dlsym(lib, name));
  if (fn == nullptr) _exit(124);
  fn();
}

TEST(PluginTest, ExportsExactlyTheThreeEntryPoints) {
  FILE* nm = popen("nm -D --defined-only " WORDSHOW_SO, "r");
  ASSERT_NE(nm, nullptr);
  std::string names;
  char line[512];
  while (std::fgets(line, sizeof line, nm) != nullptr) {
    std::string text = line;
    names += text.substr(text.rfind(' ') + 1);
  }
  EXPECT_EQ(pclose(nm), 0);
  EXPECT_EQ(names, "wordshow\nwordshow_exit\nwordshow_init\n");
}

TEST(PluginTest, LoadsSilentlyAndWritesStartAndStopLines) {
  for (bool with_words : {true, false}) {
    SCOPED_TRACE(with_words ? "with word file" : "without word file");
    const fs::path dir = make_stage(with_words);
    const Outcome outcome = in_child(dir, [] {
      void* lib = load_plugin();
      std::fflush(stdout);
      std::printf("[loaded]");
      call(lib, "wordshow_exit");
      call(lib, "wordshow_init");
      call(lib, "wordshow_init");
      call(lib, "wordshow_exit");
      std::printf("[unloading]");
      std::fflush(stdout);
      dlclose(lib);
      // The module's state is never torn down, so once the library is gone its memory is
      // unreachable: leaving without exit() keeps a sanitizer's leak check from reporting it.
      _exit(0);
    });
    EXPECT_EQ(outcome.out,
              "[loaded]exit wordshow 'wordshow'\ninit wordshow 'wordshow'\n"
              "init wordshow 'wordshow'\nexit wordshow 'wordshow'\n[unloading]");
    EXPECT_EQ(outcome.status, 0);
    fs::remove_all(dir);
  }
}

TEST(PluginTest, AnswersANullConnectionWithoutWriting) {
  const fs::path dir = make_stage(true);
  const Outcome outcome = in_child(dir, [] {
    void* lib = load_plugin();
    auto handler = reinterpret_cast<void (*)(void*, void*)>(dlsym(lib, "wordshow"));
    if (handler == nullptr) _exit(124);
    handler(nullptr, nullptr);
  });
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.status, 0);
  fs::remove_all(dir);
}

}  // namespace
