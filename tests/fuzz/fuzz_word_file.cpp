// fuzz_word_file.cpp - the word-file reader on any bytes, and the page of the words it gives.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "wordshow/render.hpp"
#include "wordshow/words.hpp"

namespace {

// The reader's promises that do not depend on how it finds the lines.
void check_words(std::string_view bytes, const std::vector<std::string_view>& words) {
  const std::size_t line_ends =
      static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
  const bool open_last_line = !bytes.empty() && bytes.back() != '\n';
  if (words.size() != line_ends + (open_last_line ? 1 : 0)) std::abort();
  const char* after_previous = bytes.data();
  for (const std::string_view word : words) {
    if (word.find('\n') != word.npos) std::abort();
    if (word.data() < after_previous || word.data() + word.size() > bytes.data() + bytes.size())
      std::abort();
    after_previous = word.data() + word.size();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> words = wordshow::split_words(bytes);
  check_words(bytes, words);
  const wordshow::word_map unused;
  const std::string page = wordshow::template_({{"words", words}}, unused);
  if (words.empty() != page.empty()) std::abort();
  return 0;
}
