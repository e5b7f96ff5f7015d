// render.cpp - the count rule, the word draws and the HTML page, whole or piece by piece.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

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
constexpr std::size_t COUNT_DIGITS = 20;
constexpr std::size_t HEAD_MAX = HEAD_OPEN.size() + COUNT_DIGITS + HEAD_CLOSE.size();
constexpr std::size_t ITEM_FRAME = ITEM_OPEN.size() + ITEM_CLOSE.size();
// Bytes that writing a list item may touch past its end (see put_list_item).
constexpr std::size_t ITEM_OVERRUN = 16;
// Words drawn at a time: their lookups overlap, and the generator's state stays in registers.
constexpr std::size_t DRAW_BATCH = 256;

// A word as the page shows it: its bytes up to the first zero byte.
std::string_view shown(std::string_view word) { return word.substr(0, word.find('\0')); }

char* put(char* at, std::string_view text) {
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

char* put_heading(char* at, std::uint64_t n) {
  at = put(at, HEAD_OPEN);
  at = std::to_chars(at, at + COUNT_DIGITS, n).ptr;
  return put(at, HEAD_CLOSE);
}

char* put_item(char* at, std::string_view word) {
  return put(put(put(at, ITEM_OPEN), word), ITEM_CLOSE);
}

// put_item for a word of the list, with room for ITEM_OVERRUN bytes after the item: its parts go
// in fixed-size moves, a short word in one of WORD_SLACK bytes (the list is padded for that),
// and the bytes moved past a part's end are overwritten by what follows.
inline __attribute__((always_inline)) char* put_list_item(char* at, std::string_view word) {
  static_assert(ITEM_OVERRUN >= ITEM_OPEN.size() + WORD_SLACK - ITEM_FRAME && ITEM_OVERRUN >= 2);
  std::memcpy(at, "\t<li>\0\0\0", 8);
  at += ITEM_OPEN.size();
  if (word.size() <= WORD_SLACK) std::memcpy(at, word.data(), WORD_SLACK);
  else std::memcpy(at, word.data(), word.size());
  at += word.size();
  std::memcpy(at, "</li>\n\0\0", 8);
  return at + ITEM_CLOSE.size();
}

// Draws out.size() words from the list of `words` words into `out`, in draw order.
void draw_words(std::size_t words, std::span<std::string_view> out) {
  std::size_t numbers[DRAW_BATCH];
  for (std::size_t done = 0; done < out.size();) {
    const std::size_t n = std::min(DRAW_BATCH, out.size() - done);
    draw_many(words, {numbers, n});
    words_numbered({numbers, n}, out.subspan(done, n));
    done += n;
  }
}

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
  std::size_t size = HEAD_MAX + FOOT.size() + ITEM_OVERRUN;
  for (const std::string_view word : words) size += ITEM_FRAME + word.size();
  std::string page(size, '\0');
  char* at = put_heading(page.data(), words.size());
  // Words of a list without zero bytes, the handler's, go in whole and by the faster moves.
  const std::string_view list = list_bytes();
  const auto from = reinterpret_cast<std::uintptr_t>(list.data()), to = from + list.size();
  const bool list_whole = !words_hold_zero_byte();
  const bool listed = from != 0;
  for (const std::string_view word : words) {
    const auto begin = reinterpret_cast<std::uintptr_t>(word.data());
    if (listed && begin >= from && begin + word.size() <= to)
      at = put_list_item(at, list_whole ? word : shown(word));
    else at = put_item(at, shown(word));
  }
  at = put(at, FOOT);
  page.resize(static_cast<std::size_t>(at - page.data()));
  return page;
}

std::string dotemplate(std::int32_t count) {
  const auto words = static_cast<std::size_t>(word_count());
  std::vector<std::string_view> drawn;
  if (count >= 1 && words > 0) {
    drawn.resize(static_cast<std::size_t>(count));
    draw_words(words, drawn);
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
  const std::size_t item_max = ITEM_FRAME + longest_word();
  const bool cut_at_zero = words_hold_zero_byte();
  // A piece is sent once it holds PIECE bytes, so it never grows past one more item and the foot.
  std::string buffer(PIECE + item_max + ITEM_OVERRUN + FOOT.size(), '\0');
  char* const start = buffer.data();
  // The heading carries the count before any word is drawn; every draw below adds one item.
  char* at = put_heading(start, static_cast<std::uint64_t>(count));
  std::string_view drawn[DRAW_BATCH];
  for (auto left = static_cast<std::size_t>(count); left > 0;) {
    // No batch reaches PIECE bytes before its last item, so a refused piece leaves no word
    // drawn that it does not show.
    const auto used = static_cast<std::size_t>(at - start);
    const std::size_t n =
        std::min({left, DRAW_BATCH, std::max<std::size_t>(1, (PIECE - used) / item_max)});
    draw_words(words, {drawn, n});
    for (std::size_t k = 0; k < n; ++k)
      at = put_list_item(at, cut_at_zero ? shown(drawn[k]) : drawn[k]);
    left -= n;
    if (static_cast<std::size_t>(at - start) >= PIECE && left > 0) {
      if (!emit({start, static_cast<std::size_t>(at - start)})) return;
      at = start;
    }
  }
  at = put(at, FOOT);
  emit({start, static_cast<std::size_t>(at - start)});
}

}  // namespace wordshow
