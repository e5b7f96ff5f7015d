// plugin_test.cpp - the built plug-in as a host meets it: loaded with dlopen in a child process
// whose working directory holds lib/libmongoose.so and data/ewords.txt.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// What a child process left behind: its captured standard output and how it ended. The status is
// its exit code, or 128 plus the signal number if a signal killed it, so a crash with SIGSEGV (11)
// reads as 139.
struct Outcome {
  std::string out;
  int status = -1;
};

// A fresh working directory laid out as the host's: lib/libmongoose.so and, optionally,
// data/ewords.txt.
fs::path make_stage(bool with_words) {
  // mkdtemp replaces the X's in place, so the template has to be a writable array.
  char name[] = "/tmp/plugin-test-XXXXXX";
  const fs::path dir = mkdtemp(name);
  fs::create_directories(dir / "lib");
  fs::copy_file(MONGOOSE_SO, dir / "lib" / "libmongoose.so");
  if (with_words) {
    fs::create_directories(dir / "data");
    std::ofstream(dir / "data" / "ewords.txt") << "alpha\nbeta\n";
  }
  return dir;
}

// Runs `body` in a child process inside `dir` with standard output captured through a pipe.
Outcome in_child(const fs::path& dir, const std::function<void()>& body) {
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    dup2(out[1], STDOUT_FILENO);
    close(out[1]);
    if (chdir(dir.c_str()) != 0) _exit(126);
    body();
    // _exit does not flush stdio, so buffered output would be lost without this; it also keeps the
    // child from running the test process's exit handlers.
    std::fflush(stdout);
    _exit(0);
  }
  // While the parent holds a write end open, read never reports end of file and the loop below
  // would not finish.
  close(out[1]);
  Outcome outcome;
  char buf[4096];
  // Reading to the end before waitpid lets a child that writes more than the pipe holds run to
  // completion.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) outcome.out.append(buf, n);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

// Ends the process with 125 on failure, so call it only in a child. RTLD_NOW makes an unresolved
// function fail here rather than at its first call.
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
    // Keeps the name after the last space with its newline; nm sorts by name, which fixes the
    // order expected below.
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
      // Exit before init and a repeated init show that each call writes its line whatever came
      // before.
      call(lib, "wordshow_exit");
      call(lib, "wordshow_init");
      call(lib, "wordshow_init");
      call(lib, "wordshow_exit");
      std::printf("[unloading]");
      std::fflush(stdout);
      dlclose(lib);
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
    // A crash here would show up as a status above 128.
    handler(nullptr, nullptr);
  });
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.status, 0);
  fs::remove_all(dir);
}

}  // namespace
