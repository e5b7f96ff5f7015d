// handler.hpp - the plug-in's module name and its request handler.
#pragma once

namespace wordshow {

inline constexpr const char* MODULENAME = "wordshow";

// Answers one request on a connection: the standard HTML reply header, then the page.
void answer(const void* conn);

}  // namespace wordshow
