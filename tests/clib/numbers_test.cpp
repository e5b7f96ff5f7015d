// Tests of the pure routines of clib: the number reader, address text, packing and shifts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "clib/clib.hpp"

namespace {

using namespace std::string_view_literals;

constexpr std::int64_t MAX64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t MIN64 = std::numeric_limits<std::int64_t>::min();
constexpr double INF = std::numeric_limits<double>::infinity();
// The smallest positive double; the reader gives it, with the sign of the text, when a nonzero
// number would underflow.
constexpr double TINY = std::numeric_limits<double>::denorm_min();

struct read_case {
  std::string_view text;
  std::optional<double> expected;
};

TEST(ClibReadNumberTest, ReadsEveryForm) {
  // The reader takes the longest number at the front and ignores what follows, so "17 apples" is
  // 17. The sv suffix on the "10" row keeps its zero bytes in the view. In the underflow rows the
  // digits decide: one nonzero digit gives TINY, while 0.000 stays 0 whatever the exponent.
  const read_case cases[] = {
      {"42", 42},
      {"  \t\r\n17 apples", 17},
      {"-12", -12},
      {"+7", 7},
      {"3.25", 3.25},
      {".5", 0.5},
      {"5.", 5},
      {"-.25", -0.25},
      {"1.5e3", 1500},
      {"2E-2", 0.02},
      {"1.e2", 100},
      {"4e+1x", 40},
      {"#FF", 255},
      {"-#1A", -26},
      {"+#10", 16},
      {"#1a", 1},  // a lower-case letter ends the digits
      {"#0", 0},
      {"'A'", 65},
      {"'\\n'", 10},
      {"'\\t'", 9},
      {"'\\r'", 13},
      {"'\\''", 39},
      {"'\\\"'", 34},
      {"'\\\\'", 92},
      {"'\xff'", 255},  // a byte, not a signed char
      {"10\0\0\0"sv, 10},
      {"0", 0},
      {"-0", -0.0},
      {"007", 7},
      {"1e400", INF},
      {"-1e400", -INF},
      {"1e-400", TINY},  // too small for a double, yet not zero
      {"-1e-400", -TINY},
      {"1e99999999999999999999", INF},
      {"0.0000000001e-99999", TINY},
      {"0.000e-99999", 0},
      {"#FFFFFFFFFFFFFFFFFFFF", 1208925819614629174706175.0},
  };
  for (const read_case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    // Equality treats -0.0 and 0 as the same, so the "-0" row does not check the sign of zero.
    EXPECT_EQ(clib::read_number(c.text), c.expected);
  }
}

TEST(ClibReadNumberTest, RefusesWhatIsNoNumber) {
  const std::string_view texts[] = {
      "",
      "   ",
      "abc",
      "x1",
      "\0"
      "5"sv,
      ".",
      "-",
      "+",
      "- 5",
      "+x",
      "--5",
      "+-5",
      "-'A'",
      "#",
      "#g",
      "#abc",
      "-#",
      "1e",
      "1e+",
      "2.5E-",
      "1ex",
      "e5",
      "'",
      "''",
      "'AB'",
      "'A",
      "'\\x'",
      "'\\n",
      "\v5",
      "\f5",
      "\"12\"",
      "\"12",
      "{1,2}",
      "{",
      "\t\"5\"",
  };
  for (std::string_view text : texts) {
    SCOPED_TRACE(std::string(text));
    EXPECT_EQ(clib::read_number(text), std::nullopt);
  }
}

TEST(ClibAddressTest, LongToIpaddr) {
  const std::pair<std::uint32_t, std::string_view> cases[] = {
      {0, "0.0.0.0"},
      {16909060, "1.2.3.4"},
      {2130706433, "127.0.0.1"},
      {3221225985, "192.0.2.1"},
      {4294967295, "255.255.255.255"},
      {0x0A00FF01, "10.0.255.1"},
  };
  for (const auto& [number, text] : cases) EXPECT_EQ(clib::long_to_ipaddr(number), text);
}

TEST(ClibAddressTest, IpaddrToLong) {
  const std::pair<std::string_view, std::int64_t> cases[] = {
      {"255.255.255.255", 4294967295},
      {"1.2.3.4", 16909060},
      {"127.0.0.1", 2130706433},
      {"10.1", 167837696},
      {"12", 201326592},
      {"256.0.0.0", 4294967296},
      {"-1.0.0.0", -16777216},
      {"", 0},
      {"abc", 0},
      {"1.x.3.4", 16777988},
      {"1x.2y.3z.4w", 16909060},
      {" 1. 2. 3. 4", 16909060},
      {"1..2", 16777728},
      {".1.2.3", 66051},
      {"#C0.#A8.1.'A'", 3232235841},
      {"1.2.3.4.5", 16909060},  // the text from the fourth '.' on is ignored
      {"1.2.3.4.999.7", 16909060},
      {"5e-1.0.0.9e-1", 0},  // fractions truncate toward zero
      {"-5e-1.0.0.-9e-1", 0},
      {"1.0.0.-1", 16777215},
      {"0.0.0.1e30", MAX64},  // beyond 64 bits: saturated
      {"-1e30", MIN64},
      {"549755813888", MAX64},   // 2^39 * 2^24 = 2^63
      {"-549755813888", MIN64},  // exactly -2^63 fits
      {"549755813887.255.255.255", MAX64},
      {"549755813888.-1", MAX64 - 65535},  // a borrow brings it back into range
      {"1e999.-1e999", MAX64},
  };
  for (const auto& [text, number] : cases) {
    SCOPED_TRACE(std::string(text));
    EXPECT_EQ(clib::ipaddr_to_long(text), number);
  }
}

TEST(ClibAddressTest, RoundTripsSampledAddresses) {
  // The counter must be 64 bits wide: a 32-bit one could not exceed 0xFFFFFFFF and the loop would
  // not end. The step is 2406157, which gives 1785 samples and varies all four bytes.
  for (std::uint64_t n = 0; n <= 0xFFFFFFFF; n += 0x01010101 / 7 + 13) {
    auto address = static_cast<std::uint32_t>(n);
    ASSERT_EQ(clib::ipaddr_to_long(clib::long_to_ipaddr(address)), std::int64_t(address));
  }
}

TEST(ClibPackingTest, BytesAndWords) {
  EXPECT_EQ(clib::lo_byte(0x1234), 0x34);
  EXPECT_EQ(clib::hi_byte(0x1234), 0x12);
  EXPECT_EQ(clib::lo_byte(-1), 255);
  EXPECT_EQ(clib::hi_byte(-1), 255);
  // Only bits 8 to 15 count, and they are zero here although higher bits are set.
  EXPECT_EQ(clib::hi_byte(0x7FFF0080), 0x00);
  const std::int64_t x = 0x1234LL * 65536 + 0x5678;
  EXPECT_EQ(clib::lo_word(x), 0x5678);
  EXPECT_EQ(clib::hi_word(x), 0x1234);
  const std::int64_t wide = 0xABLL * (1LL << 32) + x;
  EXPECT_EQ(clib::lo_word(wide), 0x5678);
  EXPECT_EQ(clib::hi_word(wide), 0x1234);
  EXPECT_EQ(clib::hi_word(-1), 65535);
  // -65537 ends in the 32 bits FFFE FFFF, so the high word is 0xFFFE = 65534.
  EXPECT_EQ(clib::hi_word(-65537), 65534);
  EXPECT_EQ(clib::lo_word(-1), 65535);
  EXPECT_EQ(clib::hi_word(MIN64), 0);
  EXPECT_EQ(clib::make_word(0x34, 0x12), 0x1234);
  // Each argument is cut to its low byte first, so the extra bits of 0x1FF do not spill into the
  // high byte.
  EXPECT_EQ(clib::make_word(0x1FF, 0x2FF), 0xFFFF);
  EXPECT_EQ(clib::make_word(-1, 0), 0xFF);
  EXPECT_EQ(clib::make_long(0x5678, 0x1234), 305419896u);
  EXPECT_EQ(clib::make_long(0, 0xFFFF), 4294901760u);
  EXPECT_EQ(clib::make_long(-1, -1), 4294967295u);
  EXPECT_EQ(clib::make_long(0x12345678, 0), 0x5678u);
}

struct shift_case {
  std::int64_t x, n, left, right;  // leftshift(x, n) and rightshift(x, n)
};

TEST(ClibShiftTest, ShiftsWholeNumbers) {
  const shift_case cases[] = {
      {-3, 2, -12, -1},
      {5, -1, 2, 10},
      {8, -2, 2, 32},
      {5, 1, 10, 2},
      {-5, 1, -10, -3},
      {1, 31, 2147483648, 0},
      {1, 40, 1099511627776, 0},
      {-1, 40, -1099511627776, -1},
      {0x7FFFFFFF, 1, 0xFFFFFFFE, 0x3FFFFFFF},
      {12345, 100, MAX64, 0},
      {-12345, 100, MIN64, -1},
      {0, 1000, 0, 0},
      {1, 62, 1LL << 62, 0},
      {1, 63, MAX64, 0},
      {-1, 63, MIN64, -1},
      {2, 62, MAX64, 0},
      {-2, 62, MIN64, -1},
      {MAX64, -62, 1, MAX64},
      {MIN64, 63, MIN64, -1},
      {MAX64, MIN64, 0, MAX64},
      {-7, MIN64, -1, MIN64},
      {-7, std::numeric_limits<std::int64_t>::max(), MIN64, -1},
  };
  for (const shift_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + " by " + std::to_string(c.n));
    EXPECT_EQ(clib::leftshift(c.x, c.n), c.left);
    EXPECT_EQ(clib::bitshift(c.x, c.n), c.left);
    EXPECT_EQ(clib::rightshift(c.x, c.n), c.right);
  }
  for (std::int64_t x : {std::int64_t{0}, std::int64_t{1}, std::int64_t{123456789}, MAX64})
    EXPECT_EQ(clib::rightshift(x, 100), 0);
  for (std::int64_t x : {std::int64_t{-1}, std::int64_t{-123456789}, MIN64})
    EXPECT_EQ(clib::rightshift(x, 100), -1);
}

}  // namespace
