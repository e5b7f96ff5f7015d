// numbers.cpp - address text and its number, byte and word packing, and shifts on whole
// numbers that neither wrap at 32 bits nor overflow 64 (they saturate).
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "clib/clib.hpp"

namespace clib {
namespace {

constexpr std::int64_t INT64_HIGH = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t INT64_LOW = std::numeric_limits<std::int64_t>::min();

std::int64_t saturated(bool negative) { return negative ? INT64_LOW : INT64_HIGH; }

// A part of an address text as a whole number: no number is 0, a fraction is truncated toward
// zero, and a value beyond the 64-bit range is held at its end.
std::int64_t whole_part(std::string_view text) {
  double value = read_number(text).value_or(0.0);
  if (std::isnan(value)) return 0;
  if (value >= 9223372036854775808.0) return INT64_HIGH;
  if (value <= -9223372036854775808.0) return INT64_LOW;
  return static_cast<std::int64_t>(value);
}

// A 128-bit two's complement sum kept in two words, enough for four parts of up to 64 bits
// scaled by at most 2^24; i386 has no 128-bit integer type.
void add_scaled(std::uint64_t& high, std::uint64_t& low, std::int64_t part, int shift) {
  auto bits = static_cast<std::uint64_t>(part);
  std::uint64_t sign_fill = part < 0 ? ~std::uint64_t{0} : 0;
  std::uint64_t part_low = bits << shift;
  std::uint64_t part_high = shift == 0 ? sign_fill : (sign_fill << shift) | (bits >> (64 - shift));
  low += part_low;
  high += part_high + (low < part_low ? 1 : 0);
}

std::int64_t narrowed(std::uint64_t high, std::uint64_t low) {
  bool negative = (high >> 63) != 0;
  bool fits =
      negative ? (high == ~std::uint64_t{0} && (low >> 63) != 0) : (high == 0 && (low >> 63) == 0);
  return fits ? static_cast<std::int64_t>(low) : saturated(negative);
}

}  // namespace

int lo_byte(std::int32_t x) { return static_cast<int>(static_cast<std::uint32_t>(x) & 0xFF); }

int hi_byte(std::int32_t x) {
  return static_cast<int>((static_cast<std::uint32_t>(x) >> 8) & 0xFF);
}

int lo_word(std::int64_t x) { return static_cast<int>(static_cast<std::uint64_t>(x) & 0xFFFF); }

// The arithmetic shift floors, which is what gives the bits of the two's complement form.
int hi_word(std::int64_t x) { return static_cast<int>((x >> 16) & 0xFFFF); }

int make_word(std::int32_t lo, std::int32_t hi) {
  return static_cast<int>(((static_cast<std::uint32_t>(hi) & 0xFF) << 8) |
                          (static_cast<std::uint32_t>(lo) & 0xFF));
}

std::uint32_t make_long(std::int32_t lo, std::int32_t hi) {
  return ((static_cast<std::uint32_t>(hi) & 0xFFFF) << 16) |
         (static_cast<std::uint32_t>(lo) & 0xFFFF);
}

std::int64_t leftshift(std::int64_t x, std::int64_t n) {
  if (x == 0 || n == 0) return x;
  if (n < 0) {
    // Floors: past 63 places only the sign is left.
    if (n <= -63) return x < 0 ? -1 : 0;
    return x >> -n;
  }
  if (n >= 63) return x == -1 && n == 63 ? INT64_LOW : saturated(x < 0);
  if (x > (INT64_HIGH >> n)) return INT64_HIGH;
  if (x < (INT64_LOW >> n)) return INT64_LOW;
  return x * (std::int64_t{1} << n);
}

std::int64_t bitshift(std::int64_t x, std::int64_t n) { return leftshift(x, n); }

std::int64_t rightshift(std::int64_t x, std::int64_t n) {
  // -INT64_MIN does not exist; any count that large shifts everything out to the left.
  if (n == INT64_LOW) return x == 0 ? 0 : saturated(x < 0);
  return leftshift(x, -n);
}

std::string long_to_ipaddr(std::uint32_t address) {
  std::string text;
  text.reserve(15);  // "255.255.255.255"
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (shift < 24) text += '.';
    text += std::to_string((address >> shift) & 0xFF);
  }
  return text;
}

std::int64_t ipaddr_to_long(std::string_view text) {
  std::uint64_t high = 0, low = 0;
  std::string_view rest = text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    std::size_t dot = rest.find('.');
    // The fourth part ends at the next '.', if any: what follows it is not read.
    add_scaled(high, low, whole_part(rest.substr(0, dot)), shift);
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return narrowed(high, low);
}

}  // namespace clib
