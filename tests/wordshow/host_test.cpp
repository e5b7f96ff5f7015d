// host_test.cpp - the plug-in as a client meets it: served by plughost over real HTTP on
// 127.0.0.1, from a working folder of the test's own with lib/ and data/ewords.txt.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files.hpp"
#include "host_support.hpp"
#include "loopback.hpp"

namespace fs = std::filesystem;

namespace {

const std::string HEADER =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n";

std::string page_of(int count, const std::string& word) {
  if (count < 1) return "";
  std::string page = "<html>\n<body>\n<h1>Displaying " + std::to_string(count) +
                     " random words (click refresh to regenerate list)</h1></br>\n<ul>\n";
  for (int i = 0; i < count; ++i) page += "\t<li>" + word + "</li>\n";
  return page + "</ul>\n</body>\n</html>";
}

// Form encoding of a value: every byte but letters and digits as %XX.
std::string form_encoded(const std::string& value) {
  std::string out;
  for (const unsigned char c : value) {
    if (std::isalnum(c)) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// Sends `request` and reads the reply until the server closes, `limit` bytes have come or ten
// seconds pass without data; past the limit the connection is reset.
std::string send_request(int port, const std::string& request, std::size_t limit = SIZE_MAX) {
  return test_support::exchange(port, request, limit);
}

std::string get(int port, const std::string& target, std::size_t limit = SIZE_MAX) {
  return send_request(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", limit);
}

class WordshowHostTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::temp_dir("wordshow-host");
    fs::create_directories(dir_ / "lib");
    // A link, not a copy: the host insists that ./lib/libmongoose.so is the library it runs on.
    fs::create_symlink(MONGOOSE_SO, dir_ / "lib" / "libmongoose.so");
    fs::create_directories(dir_ / "data");
  }
  void TearDown() override {
    if (host_.pid > 0) stop();
    fs::remove_all(dir_);
  }

  // Starts the host with the word file `words` and `threads` worker threads, and waits until
  // it listens.
  void start(const std::string& words, const char* threads = "10") {
    test_support::write_file(dir_ / "data" / "ewords.txt", words);
    host_ = host_support::start_in(
        dir_, PLUGHOST,
        {"--plugin", std::string("/words=") + WORDSHOW_SO, "--num_threads", threads});
    port_ = host_.port;
    ASSERT_NE(port_, 0) << "plughost did not start";
  }

  // Stops the host with SIGTERM; its exit status, or -1 when it had to be killed. Its standard
  // output is kept in `out_`.
  int stop() {
    const host_support::finished f = host_support::stop(host_);
    out_ = f.out;
    return f.status;
  }

  // Resident memory of the host in KiB.
  long rss_kib() const {
    std::ifstream status("/proc/" + std::to_string(host_.pid) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
  }

  fs::path dir_;
  host_support::host host_;
  int port_ = 0;
  std::string out_;
};

TEST_F(WordshowHostTest, AnswersWithTheHeaderBlockAndThePage) {
  start("alpha\nbeta\r\n<b>&amp;\n");
  const std::string reply = get(port_, "/words?num_words=5");
  ASSERT_EQ(reply.substr(0, HEADER.size()), HEADER);
  const std::string page = reply.substr(HEADER.size());
  const std::string head =
      "<html>\n<body>\n<h1>Displaying 5 random words (click refresh to regenerate "
      "list)</h1></br>\n<ul>\n";
  const std::string foot = "</ul>\n</body>\n</html>";
  ASSERT_EQ(page.substr(0, head.size()), head);
  ASSERT_GE(page.size(), head.size() + foot.size());
  EXPECT_EQ(page.substr(page.size() - foot.size()), foot);
  std::istringstream items(page.substr(head.size(), page.size() - head.size() - foot.size()));
  int n = 0;
  for (std::string line; std::getline(items, line); ++n)
    EXPECT_TRUE(line == "\t<li>alpha</li>" || line == "\t<li>beta</li>" ||
                line == "\t<li><b>&amp;</li>")
        << line;
  EXPECT_EQ(n, 5);
  EXPECT_EQ(stop(), 0);
  EXPECT_EQ(out_, "init wordshow 'wordshow'\nexit wordshow 'wordshow'\n");
}

TEST_F(WordshowHostTest, CountFromNumWords) {
  start("solo\n");
  const struct {
    const char* target;  // the request target, or "" for /words?num_words=VALUE
    std::string value;
    int count;  // 0: below 1, the reply is the header block alone
  } cases[] = {
      {"/words", "", 20},    {"/words?other=5", "", 20},
      {"", "", 20},          {"", "7", 7},
      {"", " 7", 7},         {"", "\t7", 7},
      {"", "\n7", 7},        {"", "\r7", 7},
      {"", "+7", 7},         {"", "7abc", 7},
      {"", "7 8", 7},        {"", "7,5", 7},
      {"", "2.9", 2},        {"", "1e2", 100},
      {"", "1.5E1", 15},     {"", "#1F", 31},
      {"", "#1f", 1},        {"", "'A'", 65},
      {"", "1", 1},          {"", "abc", 20},
      {"", "#f", 20},        {"", "-", 20},
      {"", "+", 20},         {"", ".", 20},
      {"", "- 7", 20},       {"", "5e", 20},
      {"", "5e+", 20},       {"", "\"12\"", 20},
      {"", "{1,2}", 20},     {"", "0", 20},
      {"", "-0", 20},        {"", "0.0", 20},
      {"", "#0", 20},        {"", "0e9", 20},
      {"", "0.4", 0},        {"", ".5", 0},
      {"", "-3", 0},         {"", "-#A", 0},
      {"", "2147483648", 0}, {"", "1e-400", 0},  // too small for a double, yet not zero
  };
  for (const auto& c : cases) {
    const std::string target = *c.target ? c.target : "/words?num_words=" + form_encoded(c.value);
    EXPECT_EQ(get(port_, target), HEADER + page_of(c.count, "solo")) << target;
  }
  EXPECT_EQ(stop(), 0);
}

TEST_F(WordshowHostTest, OnlyTheQueryStringCounts) {
  start("solo\n");
  const std::string form =
      "Content-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: 11\r\n\r\nnum_words=5";
  EXPECT_EQ(send_request(port_, "POST /words?num_words=2 HTTP/1.1\r\nHost: 127.0.0.1\r\n" + form),
            HEADER + page_of(2, "solo"));
  EXPECT_EQ(send_request(port_, "POST /words HTTP/1.1\r\nHost: 127.0.0.1\r\n" + form),
            HEADER + page_of(20, "solo"));
  EXPECT_EQ(send_request(port_, "PUT /words/below?num_words=1 HTTP/1.0\r\nX-Any: 1\r\n\r\n"),
            HEADER + page_of(1, "solo"));
  EXPECT_EQ(stop(), 0);
}

TEST_F(WordshowHostTest, AHugeCountLeavesTheHostUpWithBoundedMemory) {
  // One worker thread: the next request can only be answered once the one that serves the
  // huge count has noticed its client is gone and stopped drawing.
  start("abcdefghij\n", "1");
  const long before = rss_kib();
  const std::string prefix = get(port_, "/words?num_words=2147483647", 1 << 20);
  const std::string head = HEADER + "<html>\n<body>\n<h1>Displaying 2147483647 random words";
  EXPECT_EQ(prefix.substr(0, head.size()), head);
  EXPECT_EQ(prefix.size(), std::size_t{1} << 20);
  // The client has gone: the next request is answered in full by the same thread, and the
  // host's memory has grown by no more than a few pieces, not by a page of 2^31 words.
  EXPECT_EQ(get(port_, "/words?num_words=2"), HEADER + page_of(2, "abcdefghij"));
  EXPECT_LT(rss_kib() - before, 64 * 1024);
  EXPECT_EQ(stop(), 0);
}

}  // namespace
