// page.hpp - the random-words plug-in: its word list, the random draws and the HTML page.
#pragma once

#include <string>
#include <string_view>

namespace wordshow {

inline constexpr const char* MODULENAME = "wordshow";

// Load steps, run once by the plug-in's constructor.
void seed_random();      // from the local date and time and values that vary between processes
void load_word_list();   // reads "data/ewords.txt"; a missing or unreadable file gives no words

// Answers one request on a connection: the standard HTML reply header, then the page.
void answer(const void* conn);

}  // namespace wordshow
