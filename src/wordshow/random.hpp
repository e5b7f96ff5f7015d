// random.hpp - the plug-in's one random generator, shared by all requests and safe to call
// from several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace wordshow {

// Load step, run once by the plug-in's constructor: seeds from the local date and time and
// values that vary between processes.
void seed_random();

// The next 64-bit output. All outputs come from one counter seeded at load: each thread takes a
// run of its values at a time, so outputs never repeat until the counter wraps, and a thread on
// its own sees exactly the sequence of the counter.
std::uint64_t next_random();
// A uniform draw from 1 to n inclusive (n >= 1), without modulo bias.
std::size_t draw(std::size_t n);
// Fills `out` with independent uniform draws from 1 to n inclusive (n >= 1), the same values as
// that many calls of draw(n) in a row.
void draw_many(std::size_t n, std::span<std::size_t> out);
// Sets the generator's state directly, for reproducible draws in tests and benchmarks: every
// thread's next output comes from the new state.
void set_random_state(std::uint64_t state);

}  // namespace wordshow
