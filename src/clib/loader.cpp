// loader.cpp - the one file that touches the dynamic loader and libffi: opening libraries,
// binding routines into a table of prepared calls, calling through it, the failure lines of
// link_dll/link_func/link_proc/link_var and the fatal diagnostic of a refused call.
#include <dlfcn.h>
#include <ffi.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "clib/clib.hpp"

namespace clib {
namespace {

constexpr std::string_view LOAD_FAILED = " : could not load shared library/dll '";
constexpr std::string_view FUNC_FAILED = " : could not link to C function '";
constexpr std::string_view PROC_FAILED = " : could not link to C procedure '";
constexpr std::string_view VAR_FAILED = " : could not link C variable '";
constexpr std::array<std::string_view, 3> SEARCH_PREFIXES = {"./", "/usr/lib/", "/usr/local/lib/"};
constexpr const char* CRASH_REPORT = "clib-crash.txt";

// One bound routine. The cif points into arg_types, so a record must never move once prepared.
struct routine_record {
  ffi_cif cif;
  std::vector<ffi_type*> arg_types;
  std::vector<type_code> arg_codes;
  type_code result_code;
  bool procedure;
  void (*entry)();
};

// Records live in chunks that double in size (16, 32, 64, ...) and are never freed or moved, so
// a call finds its record without a lock: a handle is published (count_bound, release) only
// after its record and chunk are complete. Handles count from 1; 0 and NOT_FOUND name nothing.
constexpr std::size_t FIRST_CHUNK_BITS = 4;
constexpr std::size_t CHUNK_COUNT = 24;  // room for 16 * (2^24 - 1) routines
using chunk_table = std::array<std::unique_ptr<routine_record[]>, CHUNK_COUNT>;
constinit std::mutex bind_lock;
constinit std::atomic<std::size_t> count_bound{0};

chunk_table& chunks() {
  // Never destroyed, so a call made while the process exits still finds its record.
  static chunk_table& table = *new chunk_table;
  return table;
}

// Chunk number and place in it of the record with the given zero-based index.
std::size_t chunk_of(std::size_t index) {
  return std::bit_width((index >> FIRST_CHUNK_BITS) + 1) - 1;
}
std::size_t offset_in_chunk(std::size_t index, std::size_t chunk) {
  return index -
         ((std::size_t{1} << (chunk + FIRST_CHUNK_BITS)) - (std::size_t{1} << FIRST_CHUNK_BITS));
}
std::size_t chunk_size(std::size_t chunk) { return std::size_t{1} << (chunk + FIRST_CHUNK_BITS); }

routine_record& record_at(std::size_t index) {
  std::size_t chunk = chunk_of(index);
  return chunks()[chunk][offset_in_chunk(index, chunk)];
}

ffi_type* ffi_type_of(type_code code) {
  switch (code) {
    case C_CHAR: return &ffi_type_sint8;
    case C_UCHAR: return &ffi_type_uint8;
    case C_SHORT: return &ffi_type_sint16;
    case C_USHORT: return &ffi_type_uint16;
    case C_INT: return &ffi_type_sint32;
    case C_UINT: return &ffi_type_uint32;
    case C_LONG: return &ffi_type_slong;
    case C_ULONG: return &ffi_type_ulong;
    case C_POINTER: return &ffi_type_pointer;
    case C_FLOAT: return &ffi_type_float;
    case C_DOUBLE: return &ffi_type_double;
    case C_LONGLONG: return &ffi_type_sint64;
    default: return nullptr;
  }
}

void* symbol_scope(library lib) { return lib == 0 ? RTLD_DEFAULT : reinterpret_cast<void*>(lib); }

// The loader's address for a name, or nullopt when dlsym reports an error; a null address
// without an error is a real (if odd) symbol.
std::optional<void*> find_symbol(library lib, std::string_view name) {
  std::string c_name(name);
  dlerror();
  void* address = dlsym(symbol_scope(lib), c_name.c_str());
  if (dlerror() != nullptr) return std::nullopt;
  return address;
}

// Prepares the record in place; false for an unknown type code or a cif libffi refuses.
bool prepare(routine_record& r, std::span<const type_code> args) {
  for (type_code code : args) {
    ffi_type* t = ffi_type_of(code);
    if (t == nullptr) return false;
    r.arg_types.push_back(t);
  }
  r.arg_codes.assign(args.begin(), args.end());
  ffi_type* result = r.procedure ? &ffi_type_void : ffi_type_of(r.result_code);
  if (result == nullptr) return false;
  return ffi_prep_cif(&r.cif, FFI_DEFAULT_ABI, static_cast<unsigned>(r.arg_types.size()), result,
                      r.arg_types.data()) == FFI_OK;
}

routine bind_routine(library lib, std::string_view name, std::span<const type_code> args,
                     type_code result, bool procedure) {
  std::optional<void*> address = find_symbol(lib, name);
  if (!address) return NOT_FOUND;
  std::lock_guard guard(bind_lock);
  std::size_t index = count_bound.load(std::memory_order_relaxed);
  std::size_t chunk = chunk_of(index);
  if (chunk >= CHUNK_COUNT) return NOT_FOUND;
  if (!chunks()[chunk]) chunks()[chunk] = std::make_unique<routine_record[]>(chunk_size(chunk));
  routine_record& r = record_at(index);
  r = routine_record{};
  r.result_code = result;
  r.procedure = procedure;
  r.entry = reinterpret_cast<void (*)()>(*address);
  if (!prepare(r, args)) {
    r = routine_record{};  // the slot is reused by the next bind
    return NOT_FOUND;
  }
  count_bound.store(index + 1, std::memory_order_release);
  return static_cast<routine>(index + 1);
}

// Writes all of text to a file descriptor, through short writes and interrupts.
void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The failure line goes out in one raw write, so a '%' in a name is harmless; what printf
// buffered before it is flushed first to keep the order of the lines.
void write_failure_line(std::string_view fixed_text, std::string_view subject) {
  std::string line;
  line.reserve(std::char_traits<char>::length(MODULENAME) + fixed_text.size() + subject.size() + 2);
  line.append(MODULENAME).append(fixed_text).append(subject).append("'\n");
  std::fflush(stdout);
  write_all(STDOUT_FILENO, line);
}

// Status 1, not 0: a failed load or binding must not read as success to whoever started us.
[[noreturn]] void end_process() { std::exit(1); }

[[noreturn]] void refuse_call(std::string_view reason) {
  std::string text = std::string(MODULENAME) + " : fatal error: " + std::string(reason) + "\n";
  std::fflush(stdout);
  write_all(STDERR_FILENO, text);
  {
    std::ofstream report(CRASH_REPORT, std::ios::binary | std::ios::trunc);
    report << text;
  }
  std::exit(1);
}

const routine_record& checked_record(routine handle, std::size_t arg_count) {
  std::size_t bound = count_bound.load(std::memory_order_acquire);
  if (handle <= 0 || static_cast<std::size_t>(handle) > bound)
    refuse_call("call through unbound C routine handle " + std::to_string(handle));
  const routine_record& r = record_at(static_cast<std::size_t>(handle) - 1);
  if (r.arg_codes.size() != arg_count)
    refuse_call("C routine handle " + std::to_string(handle) + " takes " +
                std::to_string(r.arg_codes.size()) + " arguments, not " +
                std::to_string(arg_count));
  return r;
}

// Room for one argument or result of any code; libffi widens small results to ffi_arg. Values
// go in and out by memcpy, so no type punning is involved.
struct alignas(16) c_slot {
  std::byte bytes[16];
};

template <class T>
void put(c_slot& s, T value) {
  static_assert(sizeof(T) <= sizeof(s.bytes));
  std::memcpy(s.bytes, &value, sizeof value);
}

template <class T>
T get(const c_slot& s) {
  T value;
  std::memcpy(&value, s.bytes, sizeof value);
  return value;
}

std::int64_t integer_of(const c_value& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  double d = std::get<double>(v);
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

double real_of(const c_value& v) {
  if (const auto* d = std::get_if<double>(&v)) return *d;
  return static_cast<double>(std::get<std::int64_t>(v));
}

c_slot slot_of(type_code code, const c_value& v) {
  c_slot s{};
  switch (code) {
    case C_CHAR: put(s, static_cast<std::int8_t>(integer_of(v))); break;
    case C_UCHAR: put(s, static_cast<std::uint8_t>(integer_of(v))); break;
    case C_SHORT: put(s, static_cast<std::int16_t>(integer_of(v))); break;
    case C_USHORT: put(s, static_cast<std::uint16_t>(integer_of(v))); break;
    case C_INT: put(s, static_cast<std::int32_t>(integer_of(v))); break;
    case C_UINT: put(s, static_cast<std::uint32_t>(integer_of(v))); break;
    case C_LONG: put(s, static_cast<long>(integer_of(v))); break;
    case C_ULONG: put(s, static_cast<unsigned long>(integer_of(v))); break;
    case C_POINTER:
      put(s, reinterpret_cast<void*>(static_cast<std::uintptr_t>(integer_of(v))));
      break;
    case C_FLOAT: put(s, static_cast<float>(real_of(v))); break;
    case C_DOUBLE: put(s, real_of(v)); break;
    default: put(s, static_cast<long long>(integer_of(v))); break;  // C_LONGLONG: the only other
  }
  return s;
}

// Small integer results are read at their own width, so whatever extension was done above it
// cannot leak into the value.
c_value value_of(type_code code, const c_slot& r) {
  switch (code) {
    case C_CHAR: return std::int64_t(static_cast<std::int8_t>(get<ffi_arg>(r)));
    case C_UCHAR: return std::int64_t(static_cast<std::uint8_t>(get<ffi_arg>(r)));
    case C_SHORT: return std::int64_t(static_cast<std::int16_t>(get<ffi_arg>(r)));
    case C_USHORT: return std::int64_t(static_cast<std::uint16_t>(get<ffi_arg>(r)));
    case C_INT: return std::int64_t(static_cast<std::int32_t>(get<ffi_arg>(r)));
    case C_UINT: return std::int64_t(static_cast<std::uint32_t>(get<ffi_arg>(r)));
    case C_LONG: return std::int64_t(get<long>(r));
    case C_ULONG: return static_cast<std::int64_t>(get<unsigned long>(r));
    case C_POINTER:
      return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(get<void*>(r)));
    case C_FLOAT: return double(get<float>(r));
    case C_DOUBLE: return get<double>(r);
    default: return std::int64_t(get<long long>(r));
  }
}

// Most calls have few arguments: their slots stay on the stack.
constexpr std::size_t INLINE_ARGS = 8;

c_value call_record(const routine_record& r, std::span<const c_value> args) {
  std::array<c_slot, INLINE_ARGS> inline_slots;
  std::array<void*, INLINE_ARGS> inline_pointers;
  std::vector<c_slot> heap_slots;
  std::vector<void*> heap_pointers;
  std::span<c_slot> slots(inline_slots);
  std::span<void*> pointers(inline_pointers);
  if (args.size() > INLINE_ARGS) {
    heap_slots.resize(args.size());
    heap_pointers.resize(args.size());
    slots = heap_slots;
    pointers = heap_pointers;
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    slots[i] = slot_of(r.arg_codes[i], args[i]);
    pointers[i] = &slots[i];
  }
  c_slot result{};
  ffi_call(const_cast<ffi_cif*>(&r.cif), r.entry, &result, pointers.data());
  if (r.procedure) return std::int64_t{0};
  return value_of(r.result_code, result);
}

}  // namespace

library open_library(std::string_view path) {
  if (path.empty()) return 0;
  std::string c_path(path);
  // Never closed: handles and bindings stay valid until the process ends.
  return reinterpret_cast<library>(dlopen(c_path.c_str(), RTLD_LAZY | RTLD_GLOBAL));
}

routine bind_function(library lib, std::string_view name, std::span<const type_code> args,
                      type_code result) {
  return bind_routine(lib, name, args, result, false);
}

routine bind_procedure(library lib, std::string_view name, std::span<const type_code> args) {
  return bind_routine(lib, name, args, 0, true);
}

std::intptr_t lookup_variable(library lib, std::string_view name) {
  std::optional<void*> address = find_symbol(lib, name);
  return address ? reinterpret_cast<std::intptr_t>(*address) : -1;
}

c_value call(routine handle, std::span<const c_value> args) {
  return call_record(checked_record(handle, args.size()), args);
}

library link_dll(std::string_view name, std::string_view folder) {
  std::string joined = std::string(folder).append(name).append(".so");
  for (std::string_view prefix : SEARCH_PREFIXES) {
    library lib = open_library(std::string(prefix).append(joined));
    if (lib != 0) return lib;
  }
  write_failure_line(LOAD_FAILED, joined);
  end_process();
}

routine link_func(library lib, std::string_view name, std::span<const type_code> args,
                  type_code result, int stop) {
  routine r = bind_function(lib, name, args, result);
  if (r == NOT_FOUND) {
    write_failure_line(FUNC_FAILED, name);
    if (stop != 0) end_process();
  }
  return r;
}

routine link_proc(library lib, std::string_view name, std::span<const type_code> args, int stop) {
  routine r = bind_procedure(lib, name, args);
  if (r == NOT_FOUND) {
    write_failure_line(PROC_FAILED, name);
    if (stop != 0) end_process();
  }
  return r;
}

std::intptr_t link_var(library lib, std::string_view name, int stop) {
  std::intptr_t address = lookup_variable(lib, name);
  if (address == -1) {
    write_failure_line(VAR_FAILED, name);
    if (stop != 0) end_process();
  }
  return address;
}

}  // namespace clib
