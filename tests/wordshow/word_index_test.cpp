// word_index_test.cpp - the word list as loaded from a file against the line rules on the same
// bytes, for files whose lines, CRs and zero bytes fall anywhere in the pieces the load reads.

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files.hpp"
#include "wordshow/words.hpp"

namespace fs = std::filesystem;

namespace {

// Bytes drawn from `alphabet`, `size` of them, ended by `last`.
std::string random_bytes(std::size_t size, std::string_view alphabet, std::string_view last,
                         unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string bytes;
  bytes.reserve(size + last.size());
  for (std::size_t i = 0; i < size; ++i) bytes += alphabet[pick(random)];
  return bytes.append(last);
}

struct FileCase {
  const char* what;
  std::string bytes;
};

// Short lines without CR, but for one CR LF line, the longest, whose CR is the last byte of the
// first 256 KiB (the pieces in which the load reads the file) and whose LF is the first byte
// after them.
std::string cr_at_a_piece_end() {
  constexpr std::size_t PIECE = 256 * 1024;
  const std::string line = std::string(100, 'L') + "\r\n";
  std::string bytes = random_bytes(PIECE - (line.size() - 1), "ab\n", "\n", 6);
  bytes.resize(PIECE - (line.size() - 1));
  bytes.back() = '\n';
  return bytes + line + random_bytes(PIECE, "cd\n", "\n", 7);
}

TEST(WordshowWordIndexTest, LoadedWordsAreTheLinesOfTheFile) {
  using namespace std::string_literals;
  const FileCase cases[] = {
      {"words and LF", random_bytes(1500000, "abcdefghij\n", "\n", 1)},
      {"short lines, an open last line", random_bytes(1200000, "ab\n\n\n", "xyz", 2)},
      {"CRs and zero bytes", random_bytes(1100000, "ab\r\n\0\r"s, "\r", 3)},
      {"a final CR after CR", random_bytes(700000, "abc\r\n", "\r\r", 4)},
      {"only line ends", std::string(600000, '\n')},
      {"one long line", std::string(300000, 'q')},
      {"CR LF across pieces", random_bytes(900000, "a\r\n", "", 5)},
      {"a CR ending a piece", cr_at_a_piece_end()},
  };
  const fs::path dir = test_support::temp_dir("word-index-test"), file = dir / "words.txt";
  for (const FileCase& c : cases) {
    test_support::write_file(file, c.bytes);
    wordshow::load_word_file(file.c_str());
    const std::vector<std::string_view> lines = wordshow::split_words(c.bytes);
    ASSERT_EQ(wordshow::word_count(), static_cast<std::int64_t>(lines.size())) << c.what;
    std::size_t longest = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      ASSERT_EQ(wordshow::word(i), lines[i]) << c.what << ", word " << i;
      longest = std::max(longest, lines[i].size());
    }
    EXPECT_EQ(wordshow::longest_word(), longest) << c.what;
    EXPECT_EQ(wordshow::words_hold_zero_byte(), c.bytes.find('\0') != std::string::npos) << c.what;
    const std::vector<std::size_t> numbers = {lines.size(), 1, (lines.size() + 1) / 2, 1};
    std::vector<std::string_view> found(numbers.size());
    wordshow::words_numbered(numbers, found);
    for (std::size_t k = 0; k < numbers.size(); ++k)
      EXPECT_EQ(found[k], lines[numbers[k] - 1]) << c.what;
  }
  fs::remove_all(dir);
}

}  // namespace
