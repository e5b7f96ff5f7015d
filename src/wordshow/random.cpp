// random.cpp - the one random generator of the plug-in: a counter advanced atomically and mixed
// by splitmix64, so that concurrent requests draw soundly without taking a lock.
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <type_traits>

#include "wordshow/random.hpp"

namespace wordshow {

namespace {

// Odd, so the counter runs through all 2^64 states before it repeats.
constexpr std::uint64_t GAMMA = 0x9E3779B97F4A7C15u;

// Filled by the constructor, hence constant-initialised.
constinit std::atomic<std::uint64_t> STATE{0};

constexpr std::uint64_t mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

// Folds one more seed value into the running seed.
constexpr std::uint64_t fold(std::uint64_t seed, std::uint64_t value) {
  return mix(seed + GAMMA + value);
}

// Wide enough for the product of a random word and a list size: the size type's width twice.
#ifdef __SIZEOF_INT128__
using wide = std::conditional_t<sizeof(std::size_t) <= 4, std::uint64_t, unsigned __int128>;
#else
static_assert(sizeof(std::size_t) <= 4, "a 64-bit size type needs a 128-bit product");
using wide = std::uint64_t;
#endif
using narrow = std::size_t;
constexpr int NARROW_BITS = 8 * sizeof(narrow);

// One random word of the size type's width.
narrow next_narrow() { return static_cast<narrow>(next_random() >> (64 - NARROW_BITS)); }

}  // namespace

void seed_random() {
  const time_t now = ::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  struct timespec clock {};
  ::clock_gettime(CLOCK_MONOTONIC, &clock);
  int on_stack = 0;
  std::uint64_t seed = 0;
  seed = fold(seed, static_cast<std::uint64_t>(local.tm_yday) << 24 | local.tm_hour << 16 |
                        local.tm_min << 8 | local.tm_sec);
  seed = fold(seed, static_cast<std::uint64_t>(::getpid()));
  // Where the stack and this library were mapped differs between processes under address-space
  // randomisation.
  seed = fold(seed, reinterpret_cast<std::uintptr_t>(&on_stack));
  seed = fold(seed, reinterpret_cast<std::uintptr_t>(&STATE));
  seed = fold(seed, static_cast<std::uint64_t>(clock.tv_nsec));
  STATE.store(seed, std::memory_order_relaxed);
}

std::uint64_t next_random() {
  return mix(STATE.fetch_add(GAMMA, std::memory_order_relaxed) + GAMMA);
}

void set_random_state(std::uint64_t state) { STATE.store(state, std::memory_order_relaxed); }

std::size_t draw(std::size_t n) {
  // Lemire's multiply-and-reject: the high half of x * n is uniform over 0 .. n-1 once the
  // products whose low half falls below 2^w mod n are rejected.
  const narrow range = n;
  wide product = static_cast<wide>(next_narrow()) * range;
  narrow low = static_cast<narrow>(product);
  if (low < range) {
    const narrow threshold = static_cast<narrow>(-range) % range;
    while (low < threshold) {
      product = static_cast<wide>(next_narrow()) * range;
      low = static_cast<narrow>(product);
    }
  }
  return static_cast<narrow>(product >> NARROW_BITS) + 1;
}

}  // namespace wordshow
