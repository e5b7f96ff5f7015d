// words.hpp - the word list of the plug-in: read once at load, fixed afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace wordshow {

inline constexpr const char* WORD_FILE = "data/ewords.txt";

// Load step, run once by the plug-in's constructor: reads WORD_FILE; a missing or unreadable
// file, or one that is not a regular file (a FIFO, a device, a folder), gives no words.
void load_word_list();
// The words of a word file's bytes: a line ends at LF, one CR directly before it is dropped;
// the last line may end at the end of the bytes, and then one CR at its very end is dropped.
// Every line is a word, empty ones included; nothing follows a final LF. Views into `bytes`.
std::vector<std::string_view> split_words(std::string_view bytes);
// Replaces the word list with a copy of the words of the file at `path`; none when it does not
// open without blocking, is not a regular file or cannot be read. load_word_list() is this with
// WORD_FILE.
void load_word_file(const char* path);
// The word list as the last load left it: its number of words, and word i counted from 0
// (i < word_count()) as a view that stays valid until the next load.
std::int64_t word_count();
std::string_view word(std::size_t i);
// The words numbered numbers[k] counted from 1 (each from 1 to word_count()) into out[k], for
// every k of `numbers` (out holds as many).
void words_numbered(std::span<const std::size_t> numbers, std::span<std::string_view> out);
// Length in bytes of the longest word of the list (0 without words).
std::size_t longest_word();
// True when some word of the list holds a zero byte.
bool words_hold_zero_byte();
// The list's copy of the file, which every word of the list lies in.
std::string_view list_bytes();
// The list's copy of the file is padded: WORD_SLACK bytes from the start of any of its words may
// be read, past the word's end when it is shorter, so short words can be copied by one fixed-size
// move.
inline constexpr std::size_t WORD_SLACK = 16;

}  // namespace wordshow
