// text.hpp - helpers shared by the binding's files for crossing into the library: reading a
// C text at an address and turning addresses and counts into call arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "clib/clib.hpp"

namespace mg::detail {

// A copy of the NUL-terminated text at a C address; "" for a null address. The library's text
// is only read.
inline std::string text_at(const char* text) { return text == nullptr ? std::string() : text; }
inline std::string text_at(const clib::c_value& address) {
  return text_at(
      reinterpret_cast<const char*>(static_cast<std::uintptr_t>(clib::as_integer(address))));
}

// A pointer result as the unsigned address it is.
inline std::uintptr_t address_of(const clib::c_value& result) {
  return static_cast<std::uintptr_t>(clib::as_integer(result));
}

// Counts, sizes and opaque words cross as one pointer-sized word each.
inline clib::c_value word(std::uintptr_t value) { return static_cast<std::int64_t>(value); }

// A C_INT result.
inline int int_of(const clib::c_value& result) {
  return static_cast<int>(clib::as_integer(result));
}

}  // namespace mg::detail
