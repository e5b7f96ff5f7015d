// page_test.cpp - the page of drawn words against the page built from the same draws by hand,
// whole and piece by piece, for word lists with and without zero bytes.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files.hpp"
#include "wordshow/random.hpp"
#include "wordshow/render.hpp"
#include "wordshow/words.hpp"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// The page of `count` words drawn from the loaded list after set_random_state(state), each cut
// at its first zero byte.
std::string expected_page(std::uint64_t state, std::int32_t count) {
  wordshow::set_random_state(state);
  std::vector<std::size_t> numbers(static_cast<std::size_t>(count));
  wordshow::draw_many(static_cast<std::size_t>(wordshow::word_count()), numbers);
  std::string page = "<html>\n<body>\n<h1>Displaying " + std::to_string(count) +
                     " random words (click refresh to regenerate list)</h1></br>\n<ul>\n";
  for (const std::size_t n : numbers) {
    const std::string_view word = wordshow::word(n - 1);
    page += "\t<li>" + std::string(word.substr(0, word.find('\0'))) + "</li>\n";
  }
  return page + "</ul>\n</body>\n</html>";
}

std::string rendered_in_pieces(std::uint64_t state, std::int32_t count) {
  wordshow::set_random_state(state);
  std::string page;
  wordshow::render_page(count, [&page](std::string_view piece) {
    page += piece;
    return true;
  });
  return page;
}

TEST(WordshowPageTest, BothPathsShowTheDrawnWordsCutAtAZeroByte) {
  const std::string lists[] = {
      "x\0y\n\0\nab\n\n"s + std::string(40, 'L') + "\nq\0\0\r\n"s,
      "short\nwords\r\nonly\n\nand-one-rather-longer-than-sixteen-bytes\n",
  };
  const fs::path dir = test_support::temp_dir("page-test"), file = dir / "words.txt";
  for (const std::string& list : lists) {
    test_support::write_file(file, list);
    wordshow::load_word_file(file.c_str());
    for (const std::int32_t count : {1, 20, 1000}) {
      const std::string expected = expected_page(31337, count);
      wordshow::set_random_state(31337);
      EXPECT_EQ(wordshow::dotemplate(count), expected) << count;
      EXPECT_EQ(rendered_in_pieces(31337, count), expected) << count;
    }
    EXPECT_EQ(rendered_in_pieces(4, 100000), expected_page(4, 100000));
  }
  fs::remove_all(dir);
}

}  // namespace
