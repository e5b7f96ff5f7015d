// Tests of the memory figures: a stand-in sysconf with known figures, the unbound case and the
// real machine's figures against the C library called directly.
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>

#include "clib/clib.hpp"

namespace {

// A missing variable comes back as address -1, so it is caught before the write. ASSERT_NE returns
// only from this helper, which must be void for it; the calling test carries on after such a
// failure.
void set_fake(clib::library lib, const char* name, long value) {
  std::intptr_t address = clib::lookup_variable(lib, name);
  ASSERT_NE(address, -1) << name;
  *reinterpret_cast<long*>(address) = value;
}

// Returns a value, so only EXPECT checks can be used here. The binding is process-wide state that
// outlives the test, so each test sets up its own binding before it reads any figure.
clib::library fake_sysconf(long page_size, long pages, long available) {
  clib::library lib = clib::open_library(FIXTURE_SYSCONF);
  EXPECT_NE(lib, 0u);
  set_fake(lib, "fake_page_size", page_size);
  set_fake(lib, "fake_phys_pages", pages);
  set_fake(lib, "fake_avphys_pages", available);
  clib::bind_memconf(lib);
  EXPECT_NE(clib::memconf_handle(), clib::NOT_FOUND);
  return lib;
}

TEST(ClibMemoryTest, ProductsBeyond32BitsAreExact) {
  fake_sysconf(4096, 2097152, 524288);
  const clib::memory_status bytes = {0, 0, 8589934592.0, 2147483648.0, 0,     0, 0,
                                     0, 0, 4096,         2097152,      524288};
  const clib::memory_status kib = {0, 0, 8388608, 2097152, 0, 0, 0, 0, 0, 4096, 2097152, 524288};
  EXPECT_EQ(clib::memstatus(0), bytes);
  EXPECT_EQ(clib::memstatus(1), kib);
  EXPECT_EQ(clib::memstatus(-5), kib);
  EXPECT_EQ(clib::sysconf(clib::SC_PAGESIZE), 4096);
}

TEST(ClibMemoryTest, KibKeepsFractions) {
  fake_sysconf(1000, 3, 1);
  clib::memory_status status = clib::memstatus(1);
  // 3 pages of 1000 bytes are 3000 / 1024 = 2.9296875. Dividing by a power of two is exact here,
  // so plain equality holds. The slot constants count from 1, hence the - 1.
  EXPECT_EQ(status[clib::memTotalPhys - 1], 2.9296875);
  EXPECT_EQ(status[clib::memAvailPhys - 1], 0.9765625);
  EXPECT_EQ(clib::memstatus(0)[clib::memTotalPhys - 1], 3000);
}

TEST(ClibMemoryTest, RejectedNameGivesMinusOne) {
  clib::library lib = fake_sysconf(4096, 100, 0);
  EXPECT_EQ(clib::sysconf(12345), -1);
  set_fake(lib, "fake_avphys_pages", -1);
  clib::memory_status status = clib::memstatus(0);
  EXPECT_EQ(status[clib::memAvNumPages - 1], -1);
  // The -1 of a rejected name is multiplied like a page count: -1 * 4096.
  EXPECT_EQ(status[clib::memAvailPhys - 1], -4096);
  EXPECT_EQ(status[clib::memTotalPhys - 1], 409600);
}

TEST(ClibMemoryTest, UnboundGivesZeros) {
  clib::set_memconf(clib::NOT_FOUND);
  const clib::memory_status zeros{};
  EXPECT_EQ(clib::memstatus(0), zeros);
  EXPECT_EQ(clib::memstatus(1), zeros);
  // Unbound gives 0 even for a name that a bound sysconf rejects with -1.
  EXPECT_EQ(clib::sysconf(clib::SC_PAGESIZE), 0);
  EXPECT_EQ(clib::sysconf(12345), 0);
}

TEST(ClibMemoryTest, MatchesTheMachine) {
  clib::bind_memconf();
  ASSERT_NE(clib::memconf_handle(), clib::NOT_FOUND);
  EXPECT_EQ(clib::sysconf(clib::SC_PAGESIZE), ::sysconf(_SC_PAGESIZE));
  EXPECT_EQ(clib::sysconf(clib::SC_PHYS_PAGES), ::sysconf(_SC_PHYS_PAGES));
  EXPECT_EQ(clib::sysconf(-1), -1);
  for (int kib : {0, 1}) {
    clib::memory_status status = clib::memstatus(kib);
    double divisor = kib ? 1024.0 : 1.0;
    EXPECT_EQ(status[clib::memPageSize - 1], double(::sysconf(_SC_PAGESIZE)));
    EXPECT_EQ(status[clib::memNumPages - 1], double(::sysconf(_SC_PHYS_PAGES)));
    // Free memory changes between two calls, so this count is only held to a range, not compared
    // with a second reading.
    EXPECT_GT(status[clib::memAvNumPages - 1], 0);
    EXPECT_LE(status[clib::memAvNumPages - 1], status[clib::memNumPages - 1]);
    EXPECT_EQ(status[clib::memTotalPhys - 1],
              status[clib::memNumPages - 1] * status[clib::memPageSize - 1] / divisor);
    EXPECT_EQ(status[clib::memAvailPhys - 1],
              status[clib::memAvNumPages - 1] * status[clib::memPageSize - 1] / divisor);
    for (int slot : {1, 2, 5, 6, 7, 8, 9}) EXPECT_EQ(status[slot - 1], 0) << slot;
  }
}

}  // namespace
