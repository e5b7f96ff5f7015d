// page.hpp - the random-words plug-in: its word list, the random draws and the HTML page.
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

inline constexpr const char* MODULENAME = "wordshow";

// Load steps, run once by the plug-in's constructor.
void seed_random();      // from the local date and time and values that vary between processes
void load_word_list();   // reads "data/ewords.txt"; a missing or unreadable file gives no words

// Answers one request on a connection: the standard HTML reply header, then the page.
void answer(const void* conn);

// ---- The word list.
inline constexpr const char* WORD_FILE = "data/ewords.txt";
// The words of a word file's bytes: a line ends at LF, one CR directly before it is dropped;
// the last line may end at the end of the bytes, and then one CR at its very end is dropped.
// Every line is a word, empty ones included; nothing follows a final LF. Views into `bytes`.
std::vector<std::string_view> split_words(std::string_view bytes);
// Replaces the word list with the words of the file at `path`; none when it does not open or
// cannot be read. load_word_list() is this with WORD_FILE.
void load_word_file(const char* path);
// The word list as the last load left it: its number of words, and word i counted from 0
// (i < word_count()) as a view that stays valid until the next load.
std::int64_t word_count();
std::string_view word(std::size_t i);
// Length in bytes of the longest word of the list (0 without words).
std::size_t longest_word();

// ---- The random generator, shared by all requests and safe to call from several threads.
// The next 64-bit output; each call advances the shared state once.
std::uint64_t next_random();
// A uniform draw from 1 to n inclusive (n >= 1), without modulo bias.
std::size_t draw(std::size_t n);
// Sets the generator's state directly, for reproducible draws in tests and benchmarks.
void set_random_state(std::uint64_t state);

// ---- The count and the page.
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
