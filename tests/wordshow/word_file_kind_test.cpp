// word_file_kind_test.cpp - the built plug-in loaded in child processes over the recording
// stand-in library, with data/ewords.txt of each kind a user may leave there: only a regular file
// gives words, and no other kind can block the load or fill the memory.
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "../libmongoose/fake/fake_log.hpp"
#include "mongoose.h"

namespace fs = std::filesystem;

namespace {

const std::string HEADER =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n";
const std::string SOLO_PAGE =
    "<html>\n<body>\n<h1>Displaying 2 random words (click refresh to regenerate list)</h1></br>\n"
    "<ul>\n\t<li>solo</li>\n\t<li>solo</li>\n</ul>\n</body>\n</html>";

// A load that takes longer than this has blocked.
constexpr auto LOAD_BOUND = std::chrono::seconds(20);

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The log lines of the two writes of one request for two words: the header, then the page.
std::string logged_reply(const std::string& page) {
  return "mg_write conn=ADDR len=63 data=" + fake_log::quoted(HEADER) +
         "\nmg_write conn=ADDR len=" + std::to_string(page.size()) +
         " data=" + fake_log::quoted(page) + "\n";
}

// The call log with the connection's address, which differs between runs, as ADDR, and the
// mg_get_var line dropped.
std::string writes_in(const std::string& log) {
  std::string out;
  std::size_t at = 0;
  while (at < log.size()) {
    std::size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(at, end - at);
    at = end + 1;
    if (line.rfind("mg_write conn=", 0) != 0) continue;
    const std::size_t addr = line.find(' ', 14);
    out += "mg_write conn=ADDR" + line.substr(addr) + "\n";
  }
  return out;
}

class WordshowWordFileKindTest : public testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/wordshow-kind-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
    fs::create_directories(dir_ / "lib");
    fs::create_symlink(FAKE_MONGOOSE, dir_ / "lib" / "libmongoose.so");
    fs::create_directories(dir_ / "data");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Loads the plug-in in a child inside the folder and answers one request for two words.
  // Returns the child's exit status, or -1 when it had not ended within LOAD_BOUND (it is then
  // killed).
  int load_and_answer() {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(120);
      setenv("FAKE_MG_LOG", (dir_ / "log").c_str(), 1);
      void* lib = dlopen(WORDSHOW_SO, RTLD_NOW | RTLD_LOCAL);
      if (lib == nullptr) _exit(125);
      const auto handler = reinterpret_cast<void (*)(void*, void*)>(dlsym(lib, "wordshow"));
      if (handler == nullptr) _exit(124);
      char query[] = "num_words=2";
      mg_request_info info{};
      info.query_string = query;
      handler(&info, nullptr);
      std::exit(0);
    }
    const auto deadline = std::chrono::steady_clock::now() + LOAD_BOUND;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  fs::path words_file() const { return dir_ / "data" / "ewords.txt"; }
  fs::path dir_;
};

TEST_F(WordshowWordFileKindTest, OnlyARegularFileGivesWords) {
  const struct {
    const char* kind;
    std::function<void(const fs::path&)> make;
    std::string page;
  } cases[] = {
      {"regular file", [](const fs::path& p) { std::ofstream(p) << "solo\n"; }, SOLO_PAGE},
      {"link to a regular file",
       [this](const fs::path& p) {
         std::ofstream(dir_ / "real.txt") << "solo\n";
         fs::create_symlink(dir_ / "real.txt", p);
       },
       SOLO_PAGE},
      {"missing", [](const fs::path&) {}, ""},
      {"FIFO without a writer", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
       ""},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, ""},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, ""},
  };
  for (const auto& c : cases) {
    c.make(words_file());
    EXPECT_EQ(load_and_answer(), 0) << c.kind;
    EXPECT_EQ(writes_in(slurp(dir_ / "log")), logged_reply(c.page)) << c.kind;
    fs::remove_all(words_file());
    fs::remove(dir_ / "log");
  }
}

}  // namespace
