// install_test.cpp - the build installed with `cmake --install` into a fresh prefix: the
// ready-to-run tree, and its host serving the plug-in and the CGI page on 127.0.0.1 from there.
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child.hpp"
#include "files.hpp"
#include "host_support.hpp"
#include "loopback.hpp"

namespace fs = std::filesystem;

namespace {

// The complete expected reply head, including the blank line that ends it. The test puts the page
// text straight behind it, so an extra header or another order fails the comparison.
const std::string HEADER =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n";

std::string get(int port, const std::string& target) {
  return test_support::exchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

bool executable(const fs::path& file) { return access(file.c_str(), X_OK) == 0; }

// A set drops order and repeats, which is enough for asking whether a served word is in the list.
std::set<std::string> lines_of(const std::string& text) {
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.insert(line);
  return lines;
}

// The words of a page's list items, in order.
std::vector<std::string> items_of(const std::string& page) {
  std::vector<std::string> items;
  const std::string open = "\t<li>", close = "</li>\n";
  for (std::size_t at = page.find(open); at != std::string::npos; at = page.find(open, at)) {
    // The next search starts at the closing tag found here, so adjacent items are not skipped; an
    // item without a closing tag ends the scan.
    at += open.size();
    const std::size_t end = page.find(close, at);
    if (end == std::string::npos) break;
    items.push_back(page.substr(at, end - at));
  }
  return items;
}

// Rebuilds the whole page around the items taken from a reply. Comparing it with that reply checks
// the markup and that the heading's number equals the count of items; an item that items_of missed
// makes the two differ.
std::string page_of(const std::vector<std::string>& items) {
  std::string page = "<html>\n<body>\n<h1>Displaying " + std::to_string(items.size()) +
                     " random words (click refresh to regenerate list)</h1></br>\n<ul>\n";
  for (const std::string& item : items) page += "\t<li>" + item + "</li>\n";
  return page + "</ul>\n</body>\n</html>";
}

class InstallTest : public testing::Test {
 protected:
  void SetUp() override { prefix_ = test_support::temp_dir("wordshow-install"); }
  void TearDown() override { fs::remove_all(prefix_); }
  fs::path prefix_;
};

TEST_F(InstallTest, GivesTheRunnableTreeWhoseHostServesThePage) {
  const test_support::outcome installed = test_support::run_program(
      {CMAKE_PROGRAM, "--install", BUILD_DIR, "--prefix", prefix_.string()},
      {"PATH=/usr/bin:/bin"});
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;

  for (const char* file : {"plughost", "wordshow.so", "lib/libmongoose.so", "data/ewords.txt",
                           "www/cgi/clockpage.cgi"})
    EXPECT_TRUE(fs::is_regular_file(prefix_ / file)) << file;
  EXPECT_TRUE(executable(prefix_ / "plughost"));
  EXPECT_TRUE(executable(prefix_ / "www/cgi/clockpage.cgi"));
  const std::string words = test_support::read_file(prefix_ / "data/ewords.txt");
  EXPECT_EQ(words, test_support::read_file(WORDS_FILE));

  // From inside the prefix, as the plug-in expects: ./lib/libmongoose.so and data/ewords.txt.
  host_support::host h = host_support::start_in(prefix_, prefix_ / "plughost",
                                                {"--plugin", "/wordshow=./wordshow.so"});
  // The streamed message is evaluated only when the assertion fails, so the host is not stopped
  // here on the good path.
  ASSERT_GT(h.port, 0) << host_support::stop(h).err;

  const std::string reply = get(h.port, "/wordshow?num_words=3");
  const std::vector<std::string> items = items_of(reply);
  EXPECT_EQ(reply, HEADER + page_of(items));
  EXPECT_EQ(items.size(), 3u);
  const std::set<std::string> list = lines_of(words);
  // The words are random, so the test can check only that each one is a line of the installed
  // list.
  for (const std::string& item : items) EXPECT_EQ(list.count(item), 1u) << item;

  const std::string cgi = get(h.port, "/cgi/clockpage.cgi");
  EXPECT_EQ(cgi.substr(0, cgi.find("\r\n")), "HTTP/1.1 200 OK") << cgi;
  // The time changes from run to run, so only its shape is matched. Starting at the blank line and
  // ending with $ leaves no room for other text around the page.
  EXPECT_TRUE(std::regex_search(cgi, std::regex("\r\n\r\n<html>\n<h1>CGI Compiled Test at "
                                                "'\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d'"
                                                "</h1>\n</html>\n$")))
      << cgi;

  // The exit line can be checked only once the host has stopped. The exact match also shows one
  // init and one exit for the whole run.
  const host_support::finished f = host_support::stop(h);
  EXPECT_EQ(f.status, 0) << f.err;
  EXPECT_EQ(f.out, "init wordshow 'wordshow'\nexit wordshow 'wordshow'\n");
}

}  // namespace
