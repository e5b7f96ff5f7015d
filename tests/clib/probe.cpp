// probe.cpp - runs one clib operation named on the command line in a process of its own, so a
// test sees its exact standard output and exit status. Every dlopen that clib makes is recorded
// on standard error; CLIB_PROBE_REDIRECT_FROM/TO stand one path in for another.
#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "clib/clib.hpp"

extern "C" void* __real_dlopen(const char* path, int flags);

extern "C" void* __wrap_dlopen(const char* path, int flags) {
  std::string line = std::string("dlopen ") +
                     (flags == (RTLD_LAZY | RTLD_GLOBAL) ? "lazy+global " : "other-flags ") + path +
                     "\n";
  if (::write(STDERR_FILENO, line.data(), line.size()) < 0) std::abort();
  const char* from = std::getenv("CLIB_PROBE_REDIRECT_FROM");
  const char* to = std::getenv("CLIB_PROBE_REDIRECT_TO");
  if (from != nullptr && to != nullptr && std::strcmp(path, from) == 0) path = to;
  return __real_dlopen(path, flags);
}

namespace {

constexpr std::array<clib::type_code, 2> TWO_INTS = {clib::C_INT, clib::C_INT};

void print_binding(std::intptr_t result) {
  std::printf("result %s\n", result == -1 ? "-1" : "bound");
}

int run(std::string_view command, int argc, char** argv) {
  // Buffered on purpose: the failure lines must come after it.
  std::printf("probe %.*s\n", int(command.size()), command.data());
  if (command == "dll" && argc == 4) {
    clib::link_dll(argv[2], argv[3]);
    std::printf("loaded %s\n",
                clib::lookup_variable(0, "fixture_counter") != -1 ? "global" : "local");
    return 0;
  }
  if ((command == "func" || command == "proc" || command == "var") && argc == 5) {
    clib::library lib = clib::open_library(argv[2]);
    int stop = std::atoi(argv[4]);
    if (command == "func")
      print_binding(clib::link_func(lib, argv[3], TWO_INTS, clib::C_INT, stop));
    if (command == "proc") print_binding(clib::link_proc(lib, argv[3], TWO_INTS, stop));
    if (command == "var") print_binding(clib::link_var(lib, argv[3], stop));
    return 0;
  }
  if (command == "call-unbound") {
    clib::call(clib::NOT_FOUND, {std::int64_t{1}});
  } else if (command == "call-arity" && argc == 3) {
    clib::routine r =
        clib::bind_function(clib::open_library(argv[2]), "int_minus", TWO_INTS, clib::C_INT);
    std::printf("bound %s\n", r == clib::NOT_FOUND ? "no" : "yes");
    clib::call(r, {std::int64_t{1}});
  } else {
    std::fprintf(stderr, "usage: clib_probe dll|func|proc|var|call-unbound|call-arity ...\n");
    return 2;
  }
  std::printf("returned\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return argc < 2 ? 2 : run(argv[1], argc, argv); }
