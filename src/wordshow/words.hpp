// words.hpp - the word list of the plug-in: read once at load, fixed afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace wordshow {

inline constexpr const char* WORD_FILE = "data/ewords.txt";

// Load step, run once by the plug-in's constructor: reads WORD_FILE; a missing or unreadable
// file gives no words.
void load_word_list();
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

}  // namespace wordshow
