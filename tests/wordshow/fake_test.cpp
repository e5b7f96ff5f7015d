// fake_test.cpp - the built plug-in loaded with dlopen in child processes over the recording
// stand-in libmongoose.so: what the handler asks of the library and writes, piece by piece.
#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// Builds the page byte for byte as the plug-in is expected to write it. No items give an empty
// text, not a page with an empty list, to match the zero-length write of a reply without words.
std::string page_of(const std::vector<std::string>& items) {
  if (items.empty()) return "";
  std::string page = "<html>\n<body>\n<h1>Displaying " + std::to_string(items.size()) +
                     " random words (click refresh to regenerate list)</h1></br>\n<ul>\n";
  for (const std::string& item : items) page += "\t<li>" + item + "</li>\n";
  return page + "</ul>\n</body>\n</html>";
}

// The bytes of a text as the fake library logs it, without the quotes.
using fake_log::escaped;

using fake_log::lines_of;
using fake_log::logged_write;
using fake_log::writes_in;

using entry = void (*)();
using handler = void (*)(void*, void*);

// A request record as the library hands it to the plug-in, with only a query string.
struct request {
  std::string query;
  mg_request_info info{};
  // The handler's connection argument is the address of `info`, which points into `query`; the
  // request must therefore outlive the call. An empty query is passed as a null query_string.
  void* conn() {
    info.query_string = query.empty() ? nullptr : query.data();
    return &info;
  }
};

// Gives each test its own folder laid out as the plug-in expects, with lib/ and data/ found
// relative to the working directory. The plug-in is loaded only in child processes, so every run
// starts from a fresh load and a load that ends the process does not end the tests.
class WordshowFakeTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::temp_dir("wordshow-fake");
    fs::create_directories(dir_ / "lib");
    fs::create_symlink(FAKE_MONGOOSE, dir_ / "lib" / "libmongoose.so");
    fs::create_directories(dir_ / "data");
  }
  void TearDown() override { fs::remove_all(dir_); }

  void words(const std::string& bytes) {
    test_support::write_file(dir_ / "data" / "ewords.txt", bytes);
  }

  // Runs body in a child inside the folder, with the fake's log in `log` and the knobs set.
  // Standard output and error go to files; the result is the exit status (128 + a signal).
  int run(const test_support::knobs& knobs, const std::function<void()>& body) {
    // The log setting comes first, so a knob of the same name would override it when the child
    // sets its environment in order.
    test_support::knobs all{{"FAKE_MG_LOG", (dir_ / "log").string()}};
    all.insert(all.end(), knobs.begin(), knobs.end());
    return test_support::run_in_child(dir_, all, body);
  }

  // In the child: the loaded plug-in's entry point `name`.
  template <typename T>
  static T entry_point(const char* name) {
    // Each T has its own `lib`, but dlopen of a library that is already loaded returns the same
    // one. The handler and the init and exit entry points therefore work on one shared plug-in
    // state.
    static void* lib = nullptr;
    if (lib == nullptr) lib = dlopen(WORDSHOW_SO, RTLD_NOW | RTLD_LOCAL);
    // A failed expectation in the child would not reach the parent's test result, so failures
    // travel as exit statuses: 125 for the load, 124 for a missing symbol, 119 for a failed
    // branch.
    if (lib == nullptr) _exit(125);
    const auto found = reinterpret_cast<T>(dlsym(lib, name));
    if (found == nullptr) _exit(124);
    return found;
  }
  static void answer(void* conn) { entry_point<handler>("wordshow")(conn, nullptr); }

  // In the child: runs body in a grandchild that logs to `log_name`, so that several runs start
  // from the same generator state.
  void branch(const char* log_name, const std::function<void()>& body) {
    // Keeps output buffered so far from being written again by the grandchild, which shares the
    // standard output file.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      // Changes the grandchild's environment only; the child and later branches keep their own log
      // setting.
      setenv("FAKE_MG_LOG", (dir_ / log_name).c_str(), 1);
      body();
      std::exit(0);
    }
    int status = 0;
    // Branches run one after another, so their output does not mix, and what one draws leaves the
    // child's generator untouched.
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) _exit(119);
  }

  std::string file(const char* name) const { return test_support::read_file(dir_ / name); }

  fs::path dir_;
};

// The words of the page in the logged data of a write, in order.
std::vector<std::string> items_of(const std::string& data) {
  std::vector<std::string> items;
  // The log holds escaped text, so the search is for a backslash followed by t or n, not for the
  // control characters. The logged item \t<li>w7</li>\n gives w7.
  const std::string open = "\\t<li>", close = "</li>\\n";
  for (std::size_t at = data.find(open); at != std::string::npos; at = data.find(open, at)) {
    at += open.size();
    const std::size_t end = data.find(close, at);
    items.push_back(data.substr(at, end - at));
  }
  return items;
}

// Distinct words, w0 to w999 for n = 1000, make the items of a page show which draws were made and
// in what order.
std::string numbered_words(int n) {
  std::string bytes;
  for (int i = 0; i < n; ++i) bytes += "w" + std::to_string(i) + "\n";
  return bytes;
}

TEST_F(WordshowFakeTest, LoadingIsSilentAndARequestAsksAndWritesInOrder) {
  // With a single word in the list each draw has to give it, so the page is known in advance
  // although the draws are random.
  words("solo\n");
  request r{"num_words=3"};
  EXPECT_EQ(run({}, [&] { answer(r.conn()); }), 0);
  EXPECT_EQ(file("stdout"), "");
  EXPECT_EQ(file("stderr"), "");
  const std::vector<std::string> log = lines_of(file("log"));
  // Three lines are the whole conversation: the question for num_words, the header and the page in
  // one write.
  ASSERT_EQ(log.size(), 3u) << file("log");
  EXPECT_EQ(
      log[0],
      "mg_get_var data=\"num_words=3\" data_len=11 name=\"num_words\" buf_len=1024 buf_zeroed=1");
  const std::vector<logged_write> writes = writes_in(file("log"));
  EXPECT_EQ(writes[0].data, escaped(HEADER));
  EXPECT_EQ(writes[0].len, 63u);
  EXPECT_EQ(writes[1].data, escaped(page_of({"solo", "solo", "solo"})));
}

TEST_F(WordshowFakeTest, ALibraryWithoutSendFileStillLoadsSilentlyAndAnswers) {
  // Replaces the link that SetUp made, so the same relative path now leads to the other library.
  fs::remove(dir_ / "lib" / "libmongoose.so");
  fs::create_symlink(FAKE_MONGOOSE_NO_SEND_FILE, dir_ / "lib" / "libmongoose.so");
  words("solo\n");
  request r{"num_words=2"};
  EXPECT_EQ(run({}, [&] { answer(r.conn()); }), 0);
  EXPECT_EQ(file("stdout"), "");
  EXPECT_EQ(file("stderr"), "");
  const std::vector<logged_write> writes = writes_in(file("log"));
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].data, escaped(HEADER));
  EXPECT_EQ(writes[1].data, escaped(page_of({"solo", "solo"})));
}

TEST_F(WordshowFakeTest, AFailingWriteIsNotNoticed) {
  words("solo\n");
  request r{"num_words=2"};
  // The page is still written after the header's write has failed, and the handler returns
  // normally.
  EXPECT_EQ(run({{"FAKE_MG_WRITE_RESULT", "-1"}}, [&] { answer(r.conn()); }), 0);
  const std::vector<logged_write> writes = writes_in(file("log"));
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].data, escaped(HEADER));
  EXPECT_EQ(writes[1].data, escaped(page_of({"solo", "solo"})));
}

TEST_F(WordshowFakeTest, WithoutWordsTheReplyIsTheHeaderAlone) {
  // The first round has no word file at all, the second an empty one; both must give the same
  // reply.
  for (const bool present : {false, true}) {
    if (present) words("");
    request r{"num_words=5"};
    EXPECT_EQ(run({}, [&] { answer(r.conn()); }), 0);
    EXPECT_EQ(file("stdout"), "");
    const std::vector<logged_write> writes = writes_in(file("log"));
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].data, escaped(HEADER));
    // The second write is still made, with a length of zero.
    EXPECT_EQ(writes[1].len, 0u);
    fs::remove(dir_ / "log");
  }
}

TEST_F(WordshowFakeTest, NullConnectionWritesNothingButDrawsTwentyWords) {
  words(numbered_words(1000));
  request forty{"num_words=40"};
  EXPECT_EQ(run({},
                [&] {
                  // Loading before the branches fork gives both the same generator state; loading
                  // inside each would seed them separately.
                  entry_point<entry>("wordshow_init")();
                  branch("direct", [&] { answer(forty.conn()); });
                  branch("after-null", [&] {
                    answer(nullptr);
                    answer(forty.conn());
                  });
                }),
            0);
  // Twenty draws of the null request come before the forty of the next one.
  const std::vector<std::string> direct = items_of(writes_in(file("direct"))[1].data);
  const std::vector<std::string> after = items_of(writes_in(file("after-null"))[1].data);
  ASSERT_EQ(direct.size(), 40u);
  ASSERT_EQ(after.size(), 40u);
  // If the null request takes draws 1 to 20, the next request starts at draw 21, which is item 20
  // of the direct page. The first twenty items after the null request must then equal the last
  // twenty of the direct one.
  EXPECT_EQ(std::vector<std::string>(direct.begin() + 20, direct.end()),
            std::vector<std::string>(after.begin(), after.begin() + 20));
  const std::vector<std::string> log = lines_of(file("after-null"));
  // A null connection is asked about as an empty query of length 0.
  EXPECT_EQ(log[0], "mg_get_var data=\"\" data_len=0 name=\"num_words\" buf_len=1024 buf_zeroed=1");
  // The line right after the null request's question is already the next request's question, so no
  // write came between them.
  EXPECT_EQ(log[1].rfind("mg_get_var data=\"num_words=40\"", 0), 0u) << "the null request wrote";
}

TEST_F(WordshowFakeTest, AnswersAreTheSameBeforeInitAndAfterExitAndBelowOneDrawsNothing) {
  words(numbered_words(1000));
  request ten{"num_words=10"}, none{"num_words=-3"};
  EXPECT_EQ(run({},
                [&] {
                  entry_point<handler>(
                      "wordshow");  // loads the plug-in, so both branches share its state
                  branch("before-init", [&] { answer(ten.conn()); });
                  branch("after-exit", [&] {
                    entry_point<entry>("wordshow_init")();
                    entry_point<entry>("wordshow_exit")();
                    answer(none.conn());
                    answer(ten.conn());
                  });
                }),
            0);
  const std::vector<logged_write> before = writes_in(file("before-init"));
  const std::vector<logged_write> after = writes_in(file("after-exit"));
  ASSERT_EQ(before.size(), 2u);
  // Two writes per request: 0 and 1 belong to the request for -3 words, 2 and 3 to the request for
  // ten.
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[0].data, escaped(HEADER));
  EXPECT_EQ(after[1].len, 0u);
  // Equal pages show that init, exit and the request for -3 words left the generator where it was;
  // one extra draw would shift all the items.
  EXPECT_EQ(after[3].data, before[1].data);
  EXPECT_EQ(items_of(before[1].data).size(), 10u);
  EXPECT_EQ(file("stdout"), "init wordshow 'wordshow'\nexit wordshow 'wordshow'\n");
}

TEST_F(WordshowFakeTest, LoadsDrawDifferentWords) {
  words(numbered_words(1000));
  request ten{"num_words=10"};
  std::vector<std::string> pages;
  // Each run is a new process with its own load of the plug-in. Ten draws from 1000 words agree by
  // chance once in 10^30 pairs of loads.
  for (int load = 0; load < 2; ++load) {
    EXPECT_EQ(run({}, [&] { answer(ten.conn()); }), 0);
    pages.push_back(writes_in(file("log")).at(1).data);
    fs::remove(dir_ / "log");
  }
  EXPECT_NE(pages[0], pages[1]);
}

TEST_F(WordshowFakeTest, WithoutTheLibraryTheLoadEndsTheProcessBeforeTheWordFile) {
  fs::remove_all(dir_ / "lib");
  // Opening a FIFO without a writer blocks, so a load that reached the word file would hang
  // until the child's alarm.
  ASSERT_EQ(mkfifo((dir_ / "data" / "ewords.txt").c_str(), 0600), 0);
  EXPECT_EQ(run({},
                [&] {
                  entry_point<entry>("wordshow_init")();
                  // Reached only if the load returns. Status 3 would then differ from the expected
                  // 1, as would 125 for a dlopen that merely fails and 142 for the alarm.
                  std::_Exit(3);
                }),
            1);
  EXPECT_EQ(file("stdout"), "clib : could not load shared library/dll './lib/libmongoose.so'\n");
}

// Counts around the size of one piece, with a word of ten letters: an item is 21 bytes.
TEST_F(WordshowFakeTest, LongPagesAreWrittenInBoundedPieces) {
  words("abcdefghij\n");
  constexpr std::size_t PIECE = 64 * 1024, ITEM = 21;
  const struct {
    int count;
    // With a four-digit count the page has 97 bytes before the items and 21 after them. 3115 items
    // give 97 + 65415 + 21 = 65533 bytes, just below 65536 and so one piece; 3120 give 65638 and
    // so two. 20000 items give 420119 bytes, which is six full pieces and a rest.
    std::size_t pieces;
  } cases[] = {{3114, 1}, {3115, 1}, {3120, 2}, {20000, 7}};
  for (const auto& c : cases) {
    request r{"num_words=" + std::to_string(c.count)};
    EXPECT_EQ(run({}, [&] { answer(r.conn()); }), 0);
    const std::vector<logged_write> writes = writes_in(file("log"));
    fs::remove(dir_ / "log");
    ASSERT_EQ(writes.size(), c.pieces + 1) << c.count;
    std::string joined;
    // Starts at 1 because write 0 is the header.
    for (std::size_t i = 1; i < writes.size(); ++i) {
      joined += writes[i].data;
      // The last piece is exempt, as it holds whatever remains. The others must reach the piece
      // size and may pass it by at most one item.
      if (i + 1 < writes.size()) {
        EXPECT_GE(writes[i].len, PIECE) << c.count;
        EXPECT_LE(writes[i].len, PIECE + ITEM) << c.count;
      }
    }
    EXPECT_EQ(joined, escaped(page_of(std::vector<std::string>(c.count, "abcdefghij")))) << c.count;
  }
}

TEST_F(WordshowFakeTest, APieceThatCannotBeWrittenStopsTheDraws) {
  words("abcdefghij\n");
  // The header is 63 bytes long, so the first two rows accept it and fail the first piece with 0
  // or -1; the third fails both writes.
  for (const char* result : {"63,0", "63,-1", "-1,-1"}) {
    // The largest int asks for about 45 GB of items, so a handler that went on drawing would run
    // into the child's time limit instead of returning 0.
    request r{"num_words=2147483647"};
    EXPECT_EQ(run({{"FAKE_MG_WRITE_RESULT", result}}, [&] { answer(r.conn()); }), 0) << result;
    const std::vector<logged_write> writes = writes_in(file("log"));
    fs::remove(dir_ / "log");
    ASSERT_EQ(writes.size(), 2u) << result;
    // The heading announces the full count even though only the first piece is attempted.
    EXPECT_EQ(writes[1].data.rfind(escaped("<html>\n<body>\n<h1>Displaying 2147483647 random"), 0),
              0u);
    EXPECT_GE(writes[1].len, 64u * 1024);
  }
}

}  // namespace
