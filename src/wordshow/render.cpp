// render.cpp - the count rule, the word draws and the HTML page, whole or piece by piece.
#include <charconv>
#include <cmath>

#include "wordshow/random.hpp"
#include "wordshow/render.hpp"
#include "wordshow/words.hpp"

namespace wordshow {

namespace {

constexpr std::int32_t DEFAULT_COUNT = 20;

constexpr std::string_view HEAD_OPEN = "<html>\n<body>\n<h1>Displaying ";
constexpr std::string_view HEAD_CLOSE =
    " random words (click refresh to regenerate list)</h1></br>\n<ul>\n";
constexpr std::string_view ITEM_OPEN = "\t<li>";
constexpr std::string_view ITEM_CLOSE = "</li>\n";
constexpr std::string_view FOOT = "</ul>\n</body>\n</html>";
// The longest heading (a count of 20 digits), and what an item adds to its word.
constexpr std::size_t HEAD_MAX = HEAD_OPEN.size() + 20 + HEAD_CLOSE.size();
constexpr std::size_t ITEM_FRAME = ITEM_OPEN.size() + ITEM_CLOSE.size();

// A word as the page shows it: its bytes up to the first zero byte.
std::string_view shown(std::string_view word) { return word.substr(0, word.find('\0')); }

void append_heading(std::string& out, std::uint64_t n) {
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
  (void)ec;  // 24 digits hold every 64-bit number
  out += HEAD_OPEN;
  out.append(digits, end);
  out += HEAD_CLOSE;
}

void append_item(std::string& out, std::string_view word) {
  out += ITEM_OPEN;
  out += shown(word);
  out += ITEM_CLOSE;
}

// The word of one uniform draw from a list of `words` words, at least one.
std::string_view draw_word(std::size_t words) { return word(draw(words) - 1); }

}  // namespace

bool fits_one_piece(std::int32_t count) {
  const std::uint64_t item = ITEM_FRAME + longest_word();
  return count < 1 || static_cast<std::uint64_t>(count) * item <= PIECE - HEAD_MAX - FOOT.size();
}

std::int32_t count_words(std::optional<double> number) {
  if (!number || *number == 0) return DEFAULT_COUNT;
  // Written so that NaN and both infinities also land below 1.
  if (!(*number < 2147483648.0) || !(*number >= 1.0)) return 0;
  return static_cast<std::int32_t>(std::trunc(*number));
}

std::string template_(const word_map& vars, const word_map& /*unused*/) {
  const auto found = vars.find("words");
  if (found == vars.end() || found->second.empty()) return {};
  const std::vector<std::string_view>& words = found->second;
  std::size_t size = HEAD_MAX + FOOT.size();
  for (const std::string_view word : words) size += ITEM_FRAME + word.size();
  std::string page;
  page.reserve(size);
  append_heading(page, words.size());
  for (const std::string_view word : words) append_item(page, word);
  page += FOOT;
  return page;
}

std::string dotemplate(std::int32_t count) {
  const auto words = static_cast<std::size_t>(word_count());
  std::vector<std::string_view> drawn;
  if (count >= 1 && words > 0) {
    drawn.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) drawn.push_back(draw_word(words));
  }
  word_map vars;
  vars.emplace("words", std::move(drawn));
  const word_map unused;
  return template_(vars, unused);
}

void render_page(std::int32_t count, const piece_sink& emit) {
  const auto words = static_cast<std::size_t>(word_count());
  if (count < 1 || words == 0) {
    emit({});
    return;
  }
  std::string piece;
  piece.reserve(PIECE + HEAD_MAX + FOOT.size());
  // The heading carries the count before any word is drawn; every draw below adds one item.
  append_heading(piece, static_cast<std::uint64_t>(count));
  for (std::int32_t left = count; left > 0; --left) {
    append_item(piece, draw_word(words));
    if (piece.size() >= PIECE && left > 1) {
      if (!emit(piece)) return;
      piece.clear();
    }
  }
  piece += FOOT;
  emit(piece);
}

}  // namespace wordshow
