// text.hpp - helpers shared by the binding's files for crossing into the library: reading a
// C text at an address and turning addresses and counts into call arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "clib/clib.hpp"

namespace mg::detail {

// Texts up to this long are copied for a call on the stack, longer ones on the heap.
inline constexpr std::size_t STACK_COPY = 1024;

// Calls use(copy) with a NUL-terminated copy of `text`, made just before and released as soon as
// use returns; short texts, the usual case, cost no allocation.
template <typename Use>
auto with_c_copy(std::string_view text, Use use) {
  if (text.size() < STACK_COPY) {
    char copy[STACK_COPY];
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return use(static_cast<const char*>(copy));
  }
  const std::string copy(text);
  return use(copy.c_str());
}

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
