// random.hpp - the plug-in's one random generator, shared by all requests and safe to call
// from several threads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wordshow {

// Load step, run once by the plug-in's constructor: seeds from the local date and time and
// values that vary between processes.
void seed_random();

// The next 64-bit output; each call advances the shared state once.
std::uint64_t next_random();
// A uniform draw from 1 to n inclusive (n >= 1), without modulo bias.
std::size_t draw(std::size_t n);
// Sets the generator's state directly, for reproducible draws in tests and benchmarks.
void set_random_state(std::uint64_t state);

}  // namespace wordshow
