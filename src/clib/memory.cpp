// memory.cpp - the machine's memory figures through the C library's sysconf, bound once while
// the plug-in loads and called through the binder afterwards.
#include <array>
#include <atomic>

#include "clib/clib.hpp"

namespace clib {
namespace {

// Set by the load step inside the plug-in's constructor, which may run before dynamic
// initialisers: both must be constant-initialised. Atomic so a later rebind cannot tear a read.
constinit std::atomic<library> clib_handle{0};
constinit std::atomic<routine> memconf{NOT_FOUND};

constexpr std::array<type_code, 1> SYSCONF_ARGS = {C_INT};

}  // namespace

void bind_memconf(library lib) {
  clib_handle.store(lib, std::memory_order_relaxed);
  set_memconf(bind_function(lib, "sysconf", SYSCONF_ARGS, C_LONG));
}

void bind_memconf() { bind_memconf(open_library("")); }

void set_memconf(routine handle) { memconf.store(handle, std::memory_order_release); }

routine memconf_handle() { return memconf.load(std::memory_order_acquire); }

long sysconf(int name) {
  routine handle = memconf_handle();
  if (handle == NOT_FOUND) return 0;
  return static_cast<long>(as_integer(call(handle, {std::int64_t{name}})));
}

memory_status memstatus(int kib) {
  memory_status status{};
  if (memconf_handle() == NOT_FOUND) return status;
  status[memPageSize - 1] = static_cast<double>(sysconf(SC_PAGESIZE));
  status[memNumPages - 1] = static_cast<double>(sysconf(SC_PHYS_PAGES));
  status[memAvNumPages - 1] = static_cast<double>(sysconf(SC_AVPHYS_PAGES));
  status[memTotalPhys - 1] = status[memNumPages - 1] * status[memPageSize - 1];
  status[memAvailPhys - 1] = status[memAvNumPages - 1] * status[memPageSize - 1];
  if (kib != 0) {
    status[memTotalPhys - 1] /= PAGEDIV;
    status[memAvailPhys - 1] /= PAGEDIV;
  }
  return status;
}

}  // namespace clib
