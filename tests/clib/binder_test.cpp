// Tests of the binder: opening libraries, binding functions, procedures and variables of a
// fixture library, and calling them with every type code on this target.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "clib/clib.hpp"

namespace {

using clib::c_value;
using clib::type_code;

// The tests bind names from a fixture library through clib, call the resulting handles and compare
// what comes back, for good bindings and refused ones alike. typed_library opens the fixture and
// bind adds one function binding on top of it, while tests of procedures, variables or failures
// call clib directly. Every open of the fixture in this process reaches the same loaded copy, so
// its variables keep their values from one test to the next.
clib::library typed_library() {
  clib::library lib = clib::open_library(FIXTURE_TYPED);
  EXPECT_NE(lib, 0u);
  return lib;
}

// The span covers the braced list's temporary array, which lives only until the caller's full
// expression ends. A failed binding is returned unchecked, so a caller that needs a clear failure
// has to test for NOT_FOUND.
clib::routine bind(std::string_view name, std::initializer_list<type_code> args, type_code result) {
  return clib::bind_function(typed_library(), name, std::span(args.begin(), args.size()), result);
}

// One type code serves both parameters and the result; `a` and `b` are passed in that order.
struct call_case {
  const char* name;
  type_code code;
  c_value a, b, expected;
};

// Each integer width with values that only come out right when the result is extended by its
// own sign (or not at all) and the arguments are cut to their C width.
TEST(ClibBinderTest, CallsEveryScalarType) {
  const bool long64 = sizeof(long) == 8;
  const call_case cases[] = {
      {"char_minus", clib::C_CHAR, std::int64_t{1}, std::int64_t{3}, std::int64_t{-2}},
      {"char_minus", clib::C_CHAR, std::int64_t{-128}, std::int64_t{1}, std::int64_t{127}},
      {"char_minus", clib::C_CHAR, std::int64_t{0x105}, std::int64_t{1}, std::int64_t{4}},
      {"uchar_plus", clib::C_UCHAR, std::int64_t{200}, std::int64_t{55}, std::int64_t{255}},
      {"uchar_plus", clib::C_UCHAR, std::int64_t{200}, std::int64_t{100}, std::int64_t{44}},
      {"short_minus", clib::C_SHORT, std::int64_t{1}, std::int64_t{2}, std::int64_t{-1}},
      {"ushort_plus", clib::C_USHORT, std::int64_t{65535}, std::int64_t{0}, std::int64_t{65535}},
      {"ushort_plus", clib::C_USHORT, std::int64_t{-1}, std::int64_t{2}, std::int64_t{1}},
      {"int_minus", clib::C_INT, std::int64_t{-2147483647}, std::int64_t{1},
       std::int64_t{-2147483648LL}},
      {"uint_plus", clib::C_UINT, std::int64_t{4294967294LL}, std::int64_t{1},
       std::int64_t{4294967295LL}},
      {"uint_plus", clib::C_UINT, std::int64_t{-1}, std::int64_t{0}, std::int64_t{4294967295LL}},
      {"long_minus", clib::C_LONG, std::int64_t{0}, std::int64_t{5000000000LL},
       std::int64_t{long64 ? -5000000000LL : -705032704LL}},
      {"long_minus", clib::C_LONG, std::int64_t{0}, std::int64_t{1}, std::int64_t{-1}},
      {"ulong_plus", clib::C_ULONG, std::int64_t{-1}, std::int64_t{0},
       std::int64_t{long64 ? -1LL : 4294967295LL}},
      {"ulong_plus", clib::C_ULONG, std::int64_t{3000000000LL}, std::int64_t{3000000000LL},
       std::int64_t{long64 ? 6000000000LL : 1705032704LL}},
      {"llong_minus", clib::C_LONGLONG, std::int64_t{0}, std::int64_t{5000000000LL},
       std::int64_t{-5000000000LL}},
      {"float_scale", clib::C_FLOAT, 1.5, 0.25, 0.375},
      {"float_scale", clib::C_FLOAT, std::int64_t{3}, 2.0, 6.0},
      {"double_scale", clib::C_DOUBLE, 1e300, 2.0, 1e300 * 2.0},
      {"double_scale", clib::C_DOUBLE, -2.5, 4.0, -10.0},
      {"int_minus", clib::C_INT, 7.9, -2.9, std::int64_t{9}},  // doubles truncate toward zero
  };
  for (const call_case& c : cases) {
    SCOPED_TRACE(c.name);
    clib::routine r = bind(c.name, {c.code, c.code}, c.code);
    ASSERT_NE(r, clib::NOT_FOUND);
    EXPECT_EQ(clib::call(r, {c.a, c.b}), c.expected);
  }
}

TEST(ClibBinderTest, PassesAndReturnsPointers) {
  static const char text[] = "abcdef";
  clib::routine advance = bind("pointer_advance", {clib::C_POINTER, clib::C_INT}, clib::C_POINTER);
  c_value moved = clib::call(advance, {clib::c_pointer(text), std::int64_t{2}});
  // Pointers travel as integers inside a c_value, so the two addresses are compared as numbers.
  EXPECT_EQ(clib::as_integer(moved), clib::as_integer(clib::c_pointer(text + 2)));

  clib::routine greeting = bind("greeting", {}, clib::C_POINTER);
  std::int64_t address = clib::as_integer(clib::call(greeting, {}));
  ASSERT_GT(address, 0);  // addresses are unsigned, also above 2^31 on i386
  EXPECT_STREQ(reinterpret_cast<const char*>(static_cast<std::uintptr_t>(address)), "hello from C");

  // An address above 2^31 comes back unsigned on either target.
  const std::int64_t high = sizeof(void*) == 4 ? 0xF0000000LL : 0x7F0000000000LL;
  // With 4-byte pointers the result is 0xF0000001, which must read as 4026531841; sign extension
  // would make it -268435455. The address is made up, so this works only because the routine does
  // not read through it.
  EXPECT_EQ(clib::as_integer(clib::call(advance, {high, std::int64_t{1}})), high + 1);
}

TEST(ClibBinderTest, PlacesMixedAndManyArguments) {
  clib::routine mixed = bind("mixed_sum",
                             {clib::C_CHAR, clib::C_USHORT, clib::C_INT, clib::C_LONG,
                              clib::C_LONGLONG, clib::C_FLOAT, clib::C_DOUBLE, clib::C_POINTER},
                             clib::C_DOUBLE);
  c_value sum =
      clib::call(mixed, {std::int64_t{-1}, std::int64_t{2}, std::int64_t{-300}, std::int64_t{4000},
                         std::int64_t{1LL << 40}, 0.5, 0.25, clib::c_pointer("A")});
  EXPECT_EQ(std::get<double>(sum), -1 + 2 - 300 + 4000 + 1099511627776.0 + 0.5 + 0.25 + 65);

  const std::array<type_code, 12> longs = {clib::C_LONG, clib::C_LONG, clib::C_LONG, clib::C_LONG,
                                           clib::C_LONG, clib::C_LONG, clib::C_LONG, clib::C_LONG,
                                           clib::C_LONG, clib::C_LONG, clib::C_LONG, clib::C_LONG};
  clib::routine twelve =
      clib::bind_function(typed_library(), "weighted_twelve", longs, clib::C_LONG);
  std::vector<c_value> args;
  for (std::int64_t i = 1; i <= 12; ++i) args.push_back(i * 100);
  EXPECT_EQ(clib::as_integer(clib::call(twelve, args)), 65000);  // 100 * (1 + 4 + ... + 144)
}

TEST(ClibBinderTest, BindsProceduresAndVariables) {
  clib::library lib = typed_library();
  const std::array<type_code, 1> one_int = {clib::C_INT};
  clib::routine store = clib::bind_procedure(lib, "store_value", one_int);
  ASSERT_NE(store, clib::NOT_FOUND);
  EXPECT_EQ(clib::call(store, {std::int64_t{-77}}), c_value{std::int64_t{0}});

  std::intptr_t stored = clib::lookup_variable(lib, "fixture_stored");
  ASSERT_NE(stored, -1);
  EXPECT_EQ(*reinterpret_cast<int*>(stored), -77);
  std::intptr_t counter = clib::lookup_variable(lib, "fixture_counter");
  ASSERT_NE(counter, -1);
  EXPECT_EQ(*reinterpret_cast<int*>(counter), 42);
  EXPECT_EQ(counter, reinterpret_cast<std::intptr_t>(
                         dlsym(reinterpret_cast<void*>(lib), "fixture_counter")));
}

TEST(ClibBinderTest, FailsOnlyWhenTheLoaderReportsAnError) {
  clib::library lib = typed_library();
  const std::array<type_code, 1> one_int = {clib::C_INT};
  EXPECT_EQ(clib::bind_function(lib, "no_such_function", one_int, clib::C_INT), clib::NOT_FOUND);
  EXPECT_EQ(clib::bind_procedure(lib, "no_such_procedure", one_int), clib::NOT_FOUND);
  EXPECT_EQ(clib::lookup_variable(lib, "no_such_variable"), -1);
  // A symbol at address 0 is found: only the loader's error counts as failure.
  EXPECT_EQ(clib::lookup_variable(lib, "fixture_null_symbol"), 0);
  // This binding is only made, never called, since its target is address 0.
  EXPECT_NE(clib::bind_function(lib, "fixture_null_symbol", one_int, clib::C_INT), clib::NOT_FOUND);
}

TEST(ClibBinderTest, RefusesUnknownTypeCodes) {
  clib::library lib = typed_library();
  const std::array<type_code, 2> bad_arg = {clib::C_INT, 0x01000003};
  const std::array<type_code, 2> ints = {clib::C_INT, clib::C_INT};
  EXPECT_EQ(clib::bind_function(lib, "int_minus", bad_arg, clib::C_INT), clib::NOT_FOUND);
  EXPECT_EQ(clib::bind_function(lib, "int_minus", ints, 0), clib::NOT_FOUND);
  EXPECT_EQ(clib::bind_procedure(lib, "store_value", std::array<type_code, 1>{0x04000004}),
            clib::NOT_FOUND);
  // The refused slot is not left half-made: the next binding works.
  clib::routine good = clib::bind_function(lib, "int_minus", ints, clib::C_INT);
  EXPECT_EQ(clib::call(good, {std::int64_t{10}, std::int64_t{4}}), c_value{std::int64_t{6}});
}

TEST(ClibBinderTest, OpensLibrariesLazilyAndGlobally) {
  EXPECT_EQ(clib::open_library(""), 0u);
  EXPECT_EQ(clib::open_library("/nonexistent/libnothing.so"), 0u);

  // The fixture needs a function that nothing defines, so only a lazy open succeeds.
  ASSERT_EQ(dlopen(FIXTURE_LAZY, RTLD_NOW | RTLD_LOCAL), nullptr);
  clib::library lazy = clib::open_library(FIXTURE_LAZY);
  ASSERT_NE(lazy, 0u);
  // Opened globally: its symbols are found through the global scope, handle 0.
  std::intptr_t marker = clib::lookup_variable(0, "lazy_marker");
  ASSERT_NE(marker, -1);
  EXPECT_EQ(*reinterpret_cast<int*>(marker), 7);

  const std::array<type_code, 1> one_pointer = {clib::C_POINTER};
  clib::routine length = clib::bind_function(0, "strlen", one_pointer, clib::C_SIZE_T);
  EXPECT_EQ(clib::call(length, {clib::c_pointer("global scope")}), c_value{std::int64_t{12}});
}

// Binding from several threads while others call bound routines: every handle stays unique and
// every call reaches its own routine while the table grows under it.
TEST(ClibBinderTest, BindsAndCallsFromManyThreads) {
  clib::library lib = typed_library();
  const std::array<type_code, 2> ints = {clib::C_INT, clib::C_INT};
  clib::routine first = clib::bind_function(lib, "int_minus", ints, clib::C_INT);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  std::vector<std::vector<clib::routine>> handles(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        bool minus = (i + t) % 2 == 0;
        clib::routine r = clib::bind_function(lib, minus ? "int_minus" : "uint_plus", ints,
                                              minus ? clib::C_INT : clib::C_UINT);
        handles[t].push_back(r);
        std::int64_t got = clib::as_integer(clib::call(r, {std::int64_t{i}, std::int64_t{t}}));
        if (got != (minus ? i - t : i + t)) ++wrong;
        if (clib::as_integer(clib::call(first, {std::int64_t{t}, std::int64_t{i}})) != t - i)
          ++wrong;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  std::vector<clib::routine> all;
  for (const auto& h : handles) all.insert(all.end(), h.begin(), h.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  EXPECT_EQ(std::count(all.begin(), all.end(), clib::NOT_FOUND), 0);
}

}  // namespace
