// plugin.cpp - the plug-in's frame: the constructor that runs the load steps in their fixed
// order, and the three entry points that the host calls.
#include <cstdio>

#include "clib/clib.hpp"
#include "libmongoose/libmongoose.hpp"
#include "wordshow/handler.hpp"
#include "wordshow/random.hpp"
#include "wordshow/words.hpp"

#define WORDSHOW_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Runs while the host's dlopen of this library is in progress, before any entry point can be
// called. Everything it fills lives in function-local statics or constinit variables, because
// it may run before the dynamic initialisers of namespace-scope objects.
__attribute__((constructor)) void vorn_init() {
  wordshow::seed_random();
  clib::bind_memconf();
  mg::load();
  mg::build_config_options();
  wordshow::load_word_list();
}

}  // namespace

WORDSHOW_EXPORT void wordshow_init() { std::printf("init wordshow '%s'\n", wordshow::MODULENAME); }

WORDSHOW_EXPORT void wordshow_exit() { std::printf("exit wordshow '%s'\n", wordshow::MODULENAME); }

// The handler's C name is the module's name, which in C++ is taken by the namespace.
WORDSHOW_EXPORT void wordshow_handler(void* conn, void* unused) __asm__("wordshow");
WORDSHOW_EXPORT void wordshow_handler(void* conn, void* /*unused*/) { wordshow::answer(conn); }
