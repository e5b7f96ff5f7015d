// render.hpp - the page of random words: the count from num_words, the renderer and the
// piecewise rendering of large pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wordshow {

// The count for the number read from num_words: 20 for none or zero; else the number truncated
// toward zero, with 0 standing for every count below 1 (2147483648 and more included).
std::int32_t count_words(std::optional<double> number);

// The hand-over map between the draw and the renderer: the drawn words under "words".
using word_map = std::map<std::string, std::vector<std::string_view>, std::less<>>;
// The page of the words under "words" of `vars` (empty without words); `unused` is not read.
// Each word enters the page up to its first zero byte, unescaped.
std::string template_(const word_map& vars, const word_map& unused);
// Draws `count` words (none when count < 1 or the list is empty) and renders their page whole.
std::string dotemplate(std::int32_t count);

// Pages are rendered and written in pieces of PIECE bytes or more, so that memory stays bounded
// whatever the count; a page of at most PIECE bytes goes out as one piece.
inline constexpr std::size_t PIECE = 64 * 1024;
// Receives one piece of a page; false stops the rendering (no further word is drawn).
using piece_sink = std::function<bool(std::string_view)>;
// Draws and renders the page of `count` words piece by piece; every piece but the last holds at
// least PIECE bytes and at most PIECE plus one list item. An empty page is one empty piece.
void render_page(std::int32_t count, const piece_sink& emit);
// True when the page of `count` words fits one piece whichever words are drawn, so that the
// handler may build it whole with dotemplate.
bool fits_one_piece(std::int32_t count);

}  // namespace wordshow
