// words_test.cpp - the word list: the line rules on a file's bytes and loading the word file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files.hpp"
#include "wordshow/words.hpp"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// Checks how bytes become words, first by splitting strings directly, then by loading files from a
// fresh temporary directory for each test. A load replaces the list that the count, the longest
// length and the word lookups read, so each file test loads before it looks. Words are copied into
// strings so that whole lists, zero bytes included, can be compared at once.
std::vector<std::string> as_strings(const std::vector<std::string_view>& views) {
  return {views.begin(), views.end()};
}

std::vector<std::string> loaded_words() {
  std::vector<std::string> words;
  for (std::int64_t i = 0; i < wordshow::word_count(); ++i)
    words.emplace_back(wordshow::word(std::size_t(i)));
  return words;
}

struct LineCase {
  std::string bytes;
  std::vector<std::string> words;
};

TEST(WordshowWordsTest, SplitFollowsTheLineRules) {
  const LineCase cases[] = {
      {"", {}},
      {"alpha\nbeta\n", {"alpha", "beta"}},
      {"alpha\r\nbeta\r\n", {"alpha", "beta"}},
      {"alpha\r\r\n", {"alpha\r"}},
      {"alpha\rbeta\rgamma\r", {"alpha\rbeta\rgamma"}},  // CR alone ends no line
      {"alpha\nbeta", {"alpha", "beta"}},
      {"alpha\nbeta\r", {"alpha", "beta"}},
      {"alpha\nbeta\r\r", {"alpha", "beta"}},  // the final CR stands in for an LF
      {"alpha\nbeta\r\r\r", {"alpha", "beta\r"}},
      {"\n", {""}},
      {"\r", {""}},
      {"\r\n\n", {"", ""}},
      {"alpha\n\n\nbeta", {"alpha", "", "", "beta"}},
      {" alpha \t\n", {" alpha \t"}},
      {"<b>&amp;%s\n", {"<b>&amp;%s"}},
      {"x\0y\n\0\n"s, {"x\0y"s, "\0"s}},
      {"\xff\x80\x01\n", {"\xff\x80\x01"}},
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(as_strings(wordshow::split_words(c.bytes)), c.words)
        << testing::PrintToString(c.bytes);
  }
}

class WordshowWordFileTest : public testing::Test {
 protected:
  void SetUp() override { dir_ = test_support::temp_dir("words-test"); }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path write(const std::string& name, const std::string& bytes) {
    test_support::write_file(dir_ / name, bytes);
    return dir_ / name;
  }
  void load(const fs::path& path) { wordshow::load_word_file(path.c_str()); }
  fs::path dir_;
};

TEST_F(WordshowWordFileTest, LoadsEveryLineOfTheFile) {
  load(write("words.txt", "alpha\r\nbeta\n\nx\0y"s));
  EXPECT_EQ(loaded_words(), (std::vector<std::string>{"alpha", "beta", "", "x\0y"s}));
  EXPECT_EQ(wordshow::word_count(), 4);
  EXPECT_EQ(wordshow::longest_word(), 5u);
}

TEST_F(WordshowWordFileTest, AFileThatGivesNothingLeavesNoWords) {
  fs::create_directory(dir_ / "folder");
  // Only a regular file is read: a FIFO without a writer would block the load, an endless
  // device would fill the memory.
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir_ / "zeros");
  for (const fs::path& path : {dir_ / "missing.txt", write("empty.txt", ""), dir_ / "folder",
                               dir_ / "fifo", dir_ / "zeros"}) {
    load(write("before.txt", "old\n"));
    ASSERT_EQ(wordshow::word_count(), 1);
    load(path);
    EXPECT_EQ(wordshow::word_count(), 0) << path;
    EXPECT_EQ(wordshow::longest_word(), 0u);
  }
}

TEST_F(WordshowWordFileTest, LargeFilesAreReadWhole) {
  std::string bytes;
  for (int i = 0; i < 300000; ++i) bytes += "w" + std::to_string(i) + (i % 2 ? "\r\n" : "\n");
  load(write("large.txt", bytes));
  ASSERT_EQ(wordshow::word_count(), 300000);
  EXPECT_EQ(wordshow::word(0), "w0");
  EXPECT_EQ(wordshow::word(1), "w1");
  EXPECT_EQ(wordshow::word(299999), "w299999");
  EXPECT_EQ(wordshow::longest_word(), 7u);
}

}  // namespace
