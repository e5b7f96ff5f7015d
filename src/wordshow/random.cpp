// random.cpp - the one random generator of the plug-in: a counter mixed by splitmix64. Threads
// take runs of the counter's values with one atomic add per run, so that concurrent requests
// draw soundly without a lock and without writing a shared cache line for every word.
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <type_traits>

#include "wordshow/random.hpp"

namespace wordshow {

namespace {

// Odd, so the counter runs through all 2^64 states before it repeats.
constexpr std::uint64_t GAMMA = 0x9E3779B97F4A7C15u;
// Counter values a thread takes at a time: small enough that a short page leaves little unused,
// large enough that the shared add is rare next to the draws.
constexpr std::uint64_t RUN = 1024;

// Filled by the constructor, hence constant-initialised.
constinit std::atomic<std::uint64_t> STATE{0};
// Advanced by set_random_state, so that every thread drops what it took from the old state.
constinit std::atomic<std::uint64_t> EPOCH{0};

// This thread's run: the counter value of its last output, how many values are left after it,
// and the epoch it was taken in. One array, so that reaching it from a loaded library costs one
// lookup of the thread's storage rather than three.
enum run_field { LAST, LEFT, TAKEN_IN };
constinit thread_local std::uint64_t run[3] = {0, 0, 0};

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

// Draws from this thread's run, held in locals while a batch is drawn: each output comes from
// the next counter value, a new run being taken from the shared counter when this one is used
// up. Taking a run moves the counter as far as RUN single outputs would, so one thread alone
// sees the counter's own sequence.
inline __attribute__((always_inline)) std::uint64_t next_output(std::uint64_t& last,
                                                                std::uint64_t& left) {
  if (left == 0) {
    last = STATE.fetch_add(RUN * GAMMA, std::memory_order_relaxed);
    left = RUN;
  }
  --left;
  last += GAMMA;
  return mix(last);
}

// One random word of the size type's width.
inline __attribute__((always_inline)) narrow next_narrow(std::uint64_t& last, std::uint64_t& left) {
  return static_cast<narrow>(next_output(last, left) >> (64 - NARROW_BITS));
}

// Lemire's multiply-and-reject: the high half of x * n is uniform over 0 .. n-1 once the
// products whose low half falls below 2^w mod n are rejected.
inline __attribute__((always_inline)) std::size_t draw_from(narrow range, std::uint64_t& last,
                                                            std::uint64_t& left) {
  wide product = static_cast<wide>(next_narrow(last, left)) * range;
  narrow low = static_cast<narrow>(product);
  if (low < range) {
    const narrow threshold = static_cast<narrow>(-range) % range;
    while (low < threshold) {
      product = static_cast<wide>(next_narrow(last, left)) * range;
      low = static_cast<narrow>(product);
    }
  }
  return static_cast<narrow>(product >> NARROW_BITS) + 1;
}

// Runs `body(last, left)` on this thread's run held in locals, then stores it back; a run taken
// before the last set_random_state is dropped first.
template <typename Body>
auto with_run(Body body) {
  const std::uint64_t epoch = EPOCH.load(std::memory_order_acquire);
  std::uint64_t* const mine = run;
  std::uint64_t last = mine[LAST], left = mine[TAKEN_IN] == epoch ? mine[LEFT] : 0;
  const auto result = body(last, left);
  mine[LAST] = last;
  mine[LEFT] = left;
  mine[TAKEN_IN] = epoch;
  return result;
}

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
  set_random_state(seed);
}

std::uint64_t next_random() {
  return with_run([](std::uint64_t& last, std::uint64_t& left) { return next_output(last, left); });
}

void set_random_state(std::uint64_t state) {
  STATE.store(state, std::memory_order_relaxed);
  EPOCH.fetch_add(1, std::memory_order_release);
}

std::size_t draw(std::size_t n) {
  return with_run(
      [n](std::uint64_t& last, std::uint64_t& left) { return draw_from(n, last, left); });
}

void draw_many(std::size_t n, std::span<std::size_t> out) {
  with_run([n, out](std::uint64_t& last, std::uint64_t& left) {
    for (std::size_t& drawn : out) drawn = draw_from(n, last, left);
    return 0;
  });
}

}  // namespace wordshow
