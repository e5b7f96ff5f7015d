// The number reader runs on every request: it must not allocate, also not inside the standard
// library's conversions. This program replaces malloc to see every allocation in the process.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <string_view>

#include "clib/clib.hpp"

extern "C" void* __libc_malloc(std::size_t size);

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
}  // namespace

extern "C" void* malloc(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}

namespace {

TEST(ClibReadNumberTest, AllocatesNothing) {
  const std::string_view texts[] = {
      "12.5e3",
      "1e400",
      "-1e-400",
      "#FFFFFFFFFFFFFFFFFFFFFFFF",
      "'\\n'",
      "\"x\"",
      "{1}",
      "1e",
      "0.1234567890123456789012345678901234567890123456789012345678901234567890e-300",
      "123456789012345678901234567890123456789012345678901234567890123456789012345678",
      "2.4703282292062327208828439643411068618252990130716238221279284125033775363e-324",
  };
  double sum = 0;
  counting = true;
  for (std::string_view text : texts) sum += clib::read_number(text).value_or(1.0);
  counting = false;
  EXPECT_EQ(allocations.load(), 0);
  EXPECT_NE(sum, 0);
}

}  // namespace
