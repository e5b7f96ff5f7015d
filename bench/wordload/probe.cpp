// probe.cpp - runs the plug-in's word-list load step in the working directory, nothing more;
// the status tells whether any words were read.
#include "wordshow/words.hpp"

int main() {
  wordshow::load_word_list();
  return wordshow::word_count() > 0 ? 0 : 1;
}
