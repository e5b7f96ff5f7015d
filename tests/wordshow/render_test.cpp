// render_test.cpp - the count rule and the page, whole and piece by piece.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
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

// The text is split around the count so that a test can compare just the start of a page, such as
// HEAD + "3000", when the drawn words are not known.
const std::string HEAD = "<html>\n<body>\n<h1>Displaying ";
const std::string HEAD_CLOSE = " random words (click refresh to regenerate list)</h1></br>\n<ul>\n";
const std::string FOOT = "</ul>\n</body>\n</html>";

// With no items this still gives a page that says 0, whereas the renderer gives an empty string,
// so tests of the empty case compare with "" instead.
std::string expected_page(const std::vector<std::string>& items) {
  std::string page = HEAD + std::to_string(items.size()) + HEAD_CLOSE;
  for (const std::string& item : items) page += "\t<li>" + item + "</li>\n";
  return page + FOOT;
}

// Resuming at `at + 1` steps past the match just counted. Words go into the page unescaped, so the
// count holds only for lists in which no word contains a tab followed by <li>.
std::size_t items_in(std::string_view page) {
  std::size_t n = 0;
  for (std::size_t at = page.find("\t<li>"); at != page.npos; at = page.find("\t<li>", at + 1)) ++n;
  return n;
}

// Loads a word list made of `bytes` through a file, as the load step does.
void use_words(const std::string& bytes) {
  const fs::path dir = test_support::temp_dir("render-test"), path = dir / "words.txt";
  test_support::write_file(path, bytes);
  wordshow::load_word_file(path.c_str());
  // The folder is gone before any page is drawn, so the tests rely on the loaded list and not on
  // the path.
  fs::remove_all(dir);
}

TEST(WordshowRenderTest, CountRule) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    std::optional<double> number;
    std::int32_t count;
  } cases[] = {
      {std::nullopt, 20},
      {0.0, 20},
      {-0.0, 20},
      {7.0, 7},
      {2.9, 2},
      {100.0, 100},
      {1.0, 1},
      {0.4, 0},
      {0.99, 0},
      {-3.0, 0},
      {-0.5, 0},
      {2147483647.0, 2147483647},
      {2147483647.9, 2147483647},
      {2147483648.0, 0},
      {1e300, 0},
      {inf, 0},
      {-inf, 0},
      {std::nan(""), 0},
  };
  // A missing number or either zero gives 20. Anything else is cut toward zero and gives 0 when
  // the result is below 1 or above the 32-bit maximum: 0.4 gives 0, not 20, and 2147483647.9 still
  // fits.
  for (const auto& c : cases) {
    EXPECT_EQ(wordshow::count_words(c.number), c.count) << (c.number ? *c.number : -999.0);
  }
}

TEST(WordshowRenderTest, TemplateWritesWordsUnescapedUpToAZeroByte) {
  const wordshow::word_map none;
  // The s suffix keeps the bytes after the zero: "x\0y"s is three bytes long and shows as x, while
  // "\0z"s shows as an empty item that still counts toward the five.
  const std::vector<std::string> words = {"alpha", "", "<b>&amp;%s%d", "x\0y"s, "\0z"s};
  // The views point into `words`, which must stay alive and unchanged while they are used.
  const std::vector<std::string_view> views(words.begin(), words.end());
  EXPECT_EQ(wordshow::template_({{"words", views}}, none),
            expected_page({"alpha", "", "<b>&amp;%s%d", "x", ""}));
  EXPECT_EQ(wordshow::template_({{"words", {views[0]}}}, none),
            HEAD + "1" + HEAD_CLOSE + "\t<li>alpha</li>\n" + FOOT);
  EXPECT_EQ(wordshow::template_({{"words", {}}}, none), "");
  EXPECT_EQ(wordshow::template_({{"other", views}}, none), "");
}

TEST(WordshowRenderTest, DotemplateDrawsWithReplacement) {
  // A list of one word makes the page predictable from any generator state, and three items from
  // it require drawing with replacement.
  use_words("solo\n");
  EXPECT_EQ(wordshow::dotemplate(3), expected_page({"solo", "solo", "solo"}));
  for (const std::int32_t below_one : {0, -1, std::numeric_limits<std::int32_t>::min()}) {
    EXPECT_EQ(wordshow::dotemplate(below_one), "");
  }

  use_words("a\nb\nc\n");
  const std::string page = wordshow::dotemplate(3000);
  EXPECT_EQ(page.substr(0, HEAD.size() + 4), HEAD + "3000");
  EXPECT_EQ(items_in(page), 3000u);
  for (const char* item : {"<li>a<", "<li>b<", "<li>c<"}) EXPECT_NE(page.find(item), page.npos);

  use_words("");
  EXPECT_EQ(wordshow::dotemplate(5), "");
}

// The callback keeps a piece before deciding, so `refuse_after` = 1 still returns one piece. The
// default never refuses in practice.
std::vector<std::string> pieces_of(std::int32_t count, std::size_t refuse_after = SIZE_MAX) {
  std::vector<std::string> pieces;
  wordshow::render_page(count, [&](std::string_view piece) {
    pieces.emplace_back(piece);
    return pieces.size() < refuse_after;
  });
  return pieces;
}

TEST(WordshowRenderTest, PiecesJoinToTheWholePage) {
  use_words("alpha\nbeta\r\ngamma-delta\n\n<i>&</i>\n");
  for (const std::int32_t count : {1, 20, 100000}) {
    wordshow::set_random_state(987654321);
    const std::string whole = wordshow::dotemplate(count);
    // Both renderings must start from the same state, or they would draw different words.
    wordshow::set_random_state(987654321);
    const std::vector<std::string> pieces = pieces_of(count);
    std::string joined;
    for (const std::string& piece : pieces) joined += piece;
    EXPECT_EQ(joined, whole) << count;
    if (whole.size() <= wordshow::PIECE) {
      EXPECT_EQ(pieces.size(), 1u);
    }
    // The last piece may be shorter, so it is left out. The others may pass PIECE by at most one
    // item, here the 22 bytes of the longest, gamma-delta.
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
      EXPECT_GE(pieces[i].size(), wordshow::PIECE);
      EXPECT_LE(pieces[i].size(), wordshow::PIECE + std::string("\t<li>gamma-delta</li>\n").size());
    }
  }
  EXPECT_GT(pieces_of(100000).size(), 10u);
}

TEST(WordshowRenderTest, EmptyPageIsOneEmptyPiece) {
  use_words("alpha\n");
  EXPECT_EQ(pieces_of(0), std::vector<std::string>{""});
  use_words("");
  EXPECT_EQ(pieces_of(5), std::vector<std::string>{""});
  // With no words loaded, even the largest count ends after a single empty piece.
  EXPECT_EQ(pieces_of(2147483647), std::vector<std::string>{""});
}

TEST(WordshowRenderTest, ARefusedPieceStopsTheDraws) {
  use_words("alpha\nbeta\n");
  wordshow::set_random_state(42);
  const std::vector<std::string> pieces = pieces_of(2147483647, 1);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0].substr(0, HEAD.size() + 10), HEAD + "2147483647");
  // One generator output per drawn word: the next output follows the words of the one piece.
  const std::size_t drawn = items_in(pieces[0]);
  // Replays one output per item shown, so the output after them is what the generator must give
  // next if drawing stopped with the refused piece.
  wordshow::set_random_state(42);
  for (std::size_t i = 0; i < drawn; ++i) wordshow::next_random();
  const std::uint64_t expected_next = wordshow::next_random();
  wordshow::set_random_state(42);
  // Only the effect on the generator matters here, so the pieces are dropped.
  pieces_of(2147483647, 1);
  EXPECT_EQ(wordshow::next_random(), expected_next);
}

}  // namespace
