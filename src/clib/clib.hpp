// clib.hpp - open shared libraries, bind C routines and variables by name and call them through
// libffi; address text and word packing; the machine's memory figures.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace clib {

inline constexpr const char* MODULENAME = "clib";

// ---- C type codes: the high byte is the class (1 signed, 2 unsigned, 3 pointer/real/64-bit).
using type_code = std::uint32_t;
inline constexpr type_code C_CHAR = 0x01000001, C_BYTE = C_CHAR;
inline constexpr type_code C_UCHAR = 0x02000001, C_UBYTE = C_UCHAR;
inline constexpr type_code C_SHORT = 0x01000002, C_WORD = C_SHORT;
inline constexpr type_code C_USHORT = 0x02000002;
inline constexpr type_code C_INT = 0x01000004, C_BOOL = C_INT;
inline constexpr type_code C_UINT = 0x02000004, C_DWORD = C_UINT;
inline constexpr type_code C_LONG = 0x01000008, C_HRESULT = C_LONG;  // the target's C long
inline constexpr type_code C_ULONG = 0x02000008,
                           C_SIZE_T = C_ULONG;  // the target's C unsigned long
inline constexpr type_code C_POINTER = 0x03000001, C_HANDLE = C_POINTER, C_HWND = C_POINTER,
                           C_WPARAM = C_POINTER, C_LPARAM = C_POINTER;
inline constexpr type_code C_FLOAT = 0x03000004;
inline constexpr type_code C_DOUBLE = 0x03000008;
inline constexpr type_code C_LONGLONG = 0x03000002, C_DWORDLONG = C_LONGLONG;

// ---- Handles.
// A library handle names an opened shared library; 0 names the process's global symbol scope.
// Libraries are never closed, so a handle stays valid until the process ends.
using library = std::uintptr_t;
// A routine handle names one bound C routine with its declared types; NOT_FOUND when the name
// was not found. Bound handles count up from 1, so neither 0 nor NOT_FOUND ever names one.
using routine = std::intptr_t;
inline constexpr routine NOT_FOUND = -1;

// One C argument or result: integers and pointers travel as std::int64_t (a pointer result
// and an unsigned result are never negative), float and double as double.
using c_value = std::variant<std::int64_t, double>;

// ---- The platform binder: the dynamic loader and libffi, reporting nothing.
// Opens a shared library by path with lazy, global binding; 0 when it does not open. An empty
// path gives 0 at once, without asking the loader.
library open_library(std::string_view path);
// Binds a C function or a C routine without result; NOT_FOUND when the loader has no such name
// or a type code is unknown. A null address found without a loader error still binds.
routine bind_function(library lib, std::string_view name, std::span<const type_code> args,
                      type_code result);
routine bind_procedure(library lib, std::string_view name, std::span<const type_code> args);
// Address of a C variable; -1 when the name is not found.
std::intptr_t lookup_variable(library lib, std::string_view name);
// Calls a bound routine with one value per declared argument, each passed as the C type of its
// code; the result converted by the result code (a procedure gives std::int64_t{0}). An integer
// argument is cut to its C width (two's complement); a double given for an integer code is
// truncated toward zero, saturating at the 64-bit range (NaN gives 0); an integer given for
// C_FLOAT/C_DOUBLE is converted. Integer results are sign- or zero-extended by their code;
// C_POINTER results are unsigned addresses. A C_ULONG result of 2^63 or more (x86-64 only)
// cannot be held and keeps its bits, so it reads negative. A call through NOT_FOUND, or any
// handle that no bind gave, calls nothing: it writes a fatal-error diagnostic naming the handle
// to standard error and to the crash-report file "clib-crash.txt" in the working directory and
// ends the process with status 1. So does a call with the wrong number of arguments. Binding
// and calling may happen on several threads at once; a call takes no lock.
c_value call(routine handle, std::span<const c_value> args);
inline c_value call(routine handle, std::initializer_list<c_value> args) {
  return call(handle, std::span<const c_value>(args.begin(), args.size()));
}
// Argument helpers for pointers and for integer results.
inline c_value c_pointer(const void* p) {
  return std::int64_t(reinterpret_cast<std::uintptr_t>(p));
}
inline std::int64_t as_integer(const c_value& v) { return std::get<std::int64_t>(v); }

// ---- Loading and binding with the failure lines on standard output.
// Opens folder + name + ".so" under the prefixes "./", "/usr/lib/", "/usr/local/lib/" in turn
// and returns the first handle; when none opens, writes
// "clib : could not load shared library/dll '<folder><name>.so'\n" and ends the process with
// status 1 (a failure must not look like success to whatever started the process).
library link_dll(std::string_view name, std::string_view folder);
// As the binder above, but a failure writes "clib : could not link to C function '<name>'\n"
// (C procedure / "could not link C variable") and, when stop is not 0, ends the process with
// status 1; otherwise returns -1.
routine link_func(library lib, std::string_view name, std::span<const type_code> args,
                  type_code result, int stop);
routine link_proc(library lib, std::string_view name, std::span<const type_code> args, int stop);
std::intptr_t link_var(library lib, std::string_view name, int stop);

// ---- Reading a number from the start of a text (the one number reader of the system).
// Skips blanks (space, tab, LF, CR), then reads a decimal number with optional fraction and
// exponent, a '#' hexadecimal number (upper-case digits only) or a quoted character ('A', '\n');
// at most one sign. Everything after the number is ignored. nullopt when no number is there,
// also for an 'e' without exponent digits and for any value that starts with '"' or '{'.
// A decimal too large for a double gives +-infinity; one too small, but not zero, the smallest
// double of its sign, so that it never reads as zero. Allocates nothing.
std::optional<double> read_number(std::string_view text);

// ---- Address text and word packing (pure; nothing is validated or reported).
// Bytes and words take bits of the two's complement form; the low part is the FIRST argument of
// make_word and make_long. The shifts compute floor(x * 2^n) on whole numbers (a right shift
// floors, rightshift(x, n) == leftshift(x, -n)); a result beyond the signed 64-bit range
// saturates to INT64_MAX or INT64_MIN. long_to_ipaddr writes the four bytes most significant
// first. ipaddr_to_long reads up to four '.'-separated parts with read_number (no number
// counts 0) and gives ((p1 * 256 + p2) * 256 + p3) * 256 + p4 exactly: a fractional part is
// truncated toward zero, a part beyond the 64-bit range counts as INT64_MAX or INT64_MIN, the
// result saturates like the shifts, and the text from a fourth '.' on is ignored.
int lo_byte(std::int32_t x);
int hi_byte(std::int32_t x);
int lo_word(std::int64_t x);
int hi_word(std::int64_t x);
int make_word(std::int32_t lo, std::int32_t hi);
std::uint32_t make_long(std::int32_t lo, std::int32_t hi);
std::int64_t bitshift(std::int64_t x, std::int64_t n);
std::int64_t leftshift(std::int64_t x, std::int64_t n);
std::int64_t rightshift(std::int64_t x, std::int64_t n);
std::string long_to_ipaddr(std::uint32_t address);
std::int64_t ipaddr_to_long(std::string_view text);

// ---- Memory figures through the C library's sysconf, bound at load.
inline constexpr int memLength = 1, memMemoryLoad = 2, memTotalPhys = 3, memAvailPhys = 4,
                     memTotalPageFile = 5, memAvailPageFile = 6, memTotalVirtual = 7,
                     memAvailVirtual = 8, memAvailExtendedVirtual = 9, memPageSize = 10,
                     memNumPages = 11, memAvNumPages = 12;
inline constexpr int sizeof_memstatus = 32, sizeof_memstatusex = 64;
inline constexpr int SC_PAGESIZE = 30, SC_PHYS_PAGES = 85, SC_AVPHYS_PAGES = 86;
inline constexpr int PAGEDIV = 1024;
// Twelve slots; slot s (1 to 12) is at index s - 1.
using memory_status = std::array<double, 12>;

// The load step: opens "" (the global scope, 0) and binds "sysconf" from it with {C_INT} ->
// C_LONG into memconf; a failed lookup leaves memconf NOT_FOUND and reports nothing.
void bind_memconf();
// The same from a given library (tests bind a stand-in sysconf this way).
void bind_memconf(library lib);
// Replaces memconf with any routine handle, NOT_FOUND included (a test hook).
void set_memconf(routine handle);
routine memconf_handle();
// The C library's result for a sysconf name, or 0 when sysconf is not bound.
long sysconf(int name);
// The memory status list; slots 3 and 4 in KiB when kib is not 0. The doubles hold the
// products exactly up to 2^53 bytes and the KiB values exactly (the divisor is a power of two).
memory_status memstatus(int kib);

}  // namespace clib
