// fuzz_read_number.cpp - the number reader and the count rule on any num_words value.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "clib/clib.hpp"
#include "wordshow/render.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A view over the fuzzer's own buffer, so that a read past the value is caught.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<double> number = clib::read_number(text);
  const std::int32_t count = wordshow::count_words(number);
  if (count < 0) std::abort();
  if (!number && count != 20) std::abort();
  return 0;
}
