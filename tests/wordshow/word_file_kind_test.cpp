// word_file_kind_test.cpp - the built plug-in loaded in child processes over the recording
// stand-in library, with data/ewords.txt of each kind a user may leave there: only a regular file
// gives words, and no other kind can block the load or fill the memory.
#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../libmongoose/fake/fake_log.hpp"
#include "child.hpp"
#include "files.hpp"
#include "mongoose.h"

namespace fs = std::filesystem;

namespace {

const std::string HEADER =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n";
const std::string SOLO_PAGE =
    "<html>\n<body>\n<h1>Displaying 2 random words (click refresh to regenerate list)</h1></br>\n"
    "<ul>\n\t<li>solo</li>\n\t<li>solo</li>\n</ul>\n</body>\n</html>";

// A load that takes longer than this has blocked: the child then dies of SIGALRM.
constexpr unsigned LOAD_BOUND_SECONDS = 20;
constexpr int BLOCKED = 128 + SIGALRM;

// The logged writes of one request for two words: the header, then the page.
std::vector<fake_log::logged_write> logged_reply(const std::string& page) {
  return {{HEADER.size(), fake_log::escaped(HEADER)}, {page.size(), fake_log::escaped(page)}};
}

class WordshowWordFileKindTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::temp_dir("wordshow-kind");
    fs::create_directories(dir_ / "lib");
    fs::create_symlink(FAKE_MONGOOSE, dir_ / "lib" / "libmongoose.so");
    fs::create_directories(dir_ / "data");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Loads the plug-in in a child inside the folder and answers one request for two words.
  // Returns the child's exit status; BLOCKED when it had not ended within the bound.
  int load_and_answer() {
    return test_support::run_in_child(
        dir_, {{"FAKE_MG_LOG", (dir_ / "log").string()}},
        [] {
          void* lib = dlopen(WORDSHOW_SO, RTLD_NOW | RTLD_LOCAL);
          if (lib == nullptr) _exit(125);
          const auto handler = reinterpret_cast<void (*)(void*, void*)>(dlsym(lib, "wordshow"));
          if (handler == nullptr) _exit(124);
          char query[] = "num_words=2";
          mg_request_info info{};
          info.query_string = query;
          handler(&info, nullptr);
        },
        LOAD_BOUND_SECONDS);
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
    const int status = load_and_answer();
    EXPECT_NE(status, BLOCKED) << c.kind << ": the load blocked";
    EXPECT_EQ(status, 0) << c.kind;
    EXPECT_EQ(fake_log::writes_in(test_support::read_file(dir_ / "log")), logged_reply(c.page))
        << c.kind;
    fs::remove_all(words_file());
    fs::remove(dir_ / "log");
  }
}

}  // namespace
