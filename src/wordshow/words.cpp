// words.cpp - the word list: one pass that reads the word file into one owned buffer and, chunk
// by chunk while it is still in cache, records where each line ends; each word is then a view
// over the buffer.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#ifdef __x86_64__
#include <immintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>

#include "wordshow/words.hpp"

namespace wordshow {

namespace {

// ---- Module state. The constructor fills it before this file's dynamic initialisers would
// run, so the owners are function-local statics and the rest constant-initialised; nothing is
// ever destroyed, since unloading the plug-in tears nothing down.
//
// Line ends are kept with a leading entry of all ones: line i runs from ends[i] + 1 (wrapping to
// 0 for the first line) to ends[i + 1], its LF or, for an open last line, the end of the bytes.
// They are 32-bit unless the file is too large for that.
std::unique_ptr<char[]>& bytes_owner() {
  static auto& owner = *new std::unique_ptr<char[]>;
  return owner;
}
std::unique_ptr<std::uint32_t[]>& narrow_ends_owner() {
  static auto& owner = *new std::unique_ptr<std::uint32_t[]>;
  return owner;
}
std::unique_ptr<std::uint64_t[]>& wide_ends_owner() {
  static auto& owner = *new std::unique_ptr<std::uint64_t[]>;
  return owner;
}
constinit const char* BYTES = nullptr;
constinit std::size_t SIZE = 0;
constinit const std::uint32_t* NARROW_ENDS = nullptr;
constinit const std::uint64_t* WIDE_ENDS = nullptr;  // set instead of NARROW_ENDS when needed
constinit std::int64_t WORDCOUNT = 0;
constinit std::size_t LONGEST = 0;
constinit bool HAS_ZERO = false;
constinit bool HAS_CR = false;  // without one, every word is its whole line

// Read and indexed a piece at a time, so that the scan finds the bytes in cache.
constexpr std::size_t READ_PIECE = 256 * 1024;

// ---- Finding line ends: 16 bytes at a time with SSE2, else a machine word at a time. Short
// lines make a memchr call per line cost more than the scan itself.
// Calls found(offset) for the offset of every LF in base[from, to), in order; true when a zero
// byte is among those bytes.
template <typename Found>
bool each_lf(const char* base, std::size_t from, std::size_t to, Found found) {
  std::size_t at = from;
  bool zero = false;
#ifdef __SSE2__
  const __m128i lf = _mm_set1_epi8('\n'), nul = _mm_setzero_si128();
  __m128i zeros = nul;
  for (; at + 16 <= to; at += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at));
    zeros = _mm_or_si128(zeros, _mm_cmpeq_epi8(v, nul));
    for (unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf))); m != 0;
         m &= m - 1)
      found(at + static_cast<std::size_t>(std::countr_zero(m)));
  }
  zero = _mm_movemask_epi8(zeros) != 0;
#else
  using chunk = std::size_t;
  constexpr chunk ONES = ~chunk{0} / 0xFF;  // 0x0101...
  constexpr chunk LOW7 = ONES * 0x7F;
  // The top bit set in exactly the bytes of c that are zero.
  const auto zero_bytes = [](chunk c) { return ~(((c & LOW7) + LOW7) | c | LOW7); };
  static_assert(std::endian::native == std::endian::little, "the scan reads bytes low first");
  chunk zeros = 0;
  for (; at + sizeof(chunk) <= to; at += sizeof(chunk)) {
    chunk c;
    std::memcpy(&c, base + at, sizeof c);
    zeros |= zero_bytes(c);
    for (chunk m = zero_bytes(c ^ (ONES * '\n')); m != 0; m &= m - 1)
      found(at + static_cast<std::size_t>(std::countr_zero(m)) / 8);
  }
  zero = zeros != 0;
#endif
  for (; at < to; ++at) {
    zero |= base[at] == '\0';
    if (base[at] == '\n') found(at);
  }
  return zero;
}

// Where the word of the line from `begin` to `end` stops, in bytes of length `size`. A line ends
// at its LF, or, for an open last line, at the end of the bytes, where a final CR stands in for
// the LF; one CR directly before the line end goes with it.
std::size_t word_end(const char* bytes, std::size_t size, std::size_t begin, std::size_t end) {
  if (end == size && end != begin && bytes[end - 1] == '\r') --end;
  if (end != begin && bytes[end - 1] == '\r') --end;
  return end;
}

// Entries that record_lfs may write past the ones it records.
constexpr std::size_t RECORD_SLACK = 8;

#ifdef __x86_64__
// The 64-byte blocks of record_lfs with AVX2, on a processor that has it. Each block's LFs are
// written in a fixed number of steps, so that the varying number of lines per block costs no
// mispredicted branch in the common case. Advances `at` past the blocks it did.
template <typename Offset>
__attribute__((target("avx2,bmi,popcnt"))) std::size_t record_lfs_avx2(const char* base,
                                                                       std::size_t& at,
                                                                       std::size_t to, Offset* ends,
                                                                       std::size_t lines,
                                                                       bool& zero, bool& cr) {
  const __m256i lf = _mm256_set1_epi8('\n'), ret = _mm256_set1_epi8('\r');
  const __m256i nul = _mm256_setzero_si256();
  __m256i zeros = nul, crs = nul;
  for (; at + 64 <= to; at += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + at));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + at + 32));
    zeros = _mm256_or_si256(zeros,
                            _mm256_or_si256(_mm256_cmpeq_epi8(a, nul), _mm256_cmpeq_epi8(b, nul)));
    crs =
        _mm256_or_si256(crs, _mm256_or_si256(_mm256_cmpeq_epi8(a, ret), _mm256_cmpeq_epi8(b, ret)));
    std::uint64_t m = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, lf))) |
                      static_cast<std::uint64_t>(static_cast<std::uint32_t>(
                          _mm256_movemask_epi8(_mm256_cmpeq_epi8(b, lf))))
                          << 32;
    Offset* const out = ends + lines;
    lines += static_cast<std::size_t>(std::popcount(m));
    for (std::size_t k = 0; k < RECORD_SLACK; ++k) {
      out[k] = static_cast<Offset>(at + static_cast<std::size_t>(std::countr_zero(m)));
      m &= m - 1;
    }
    for (std::size_t k = RECORD_SLACK; m != 0; m &= m - 1)
      out[k++] = static_cast<Offset>(at + static_cast<std::size_t>(std::countr_zero(m)));
  }
  zero |= _mm256_testz_si256(zeros, zeros) == 0;
  cr |= _mm256_testz_si256(crs, crs) == 0;
  return lines;
}

bool has_avx2() {
  __builtin_cpu_init();  // we may run in the library's constructor, before the C library's
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("popcnt");
}
#endif

// Appends the offset of every LF in base[from, to) to ends from ends[lines] on and returns the
// new number of entries; up to RECORD_SLACK entries after those may be written over. `zero` and
// `cr` are set when a zero byte or a CR is among the bytes.
template <typename Offset>
std::size_t record_lfs(const char* base, std::size_t from, std::size_t to, Offset* ends,
                       std::size_t lines, bool& zero, bool& cr) {
  std::size_t at = from;
#ifdef __x86_64__
  if (has_avx2()) lines = record_lfs_avx2(base, at, to, ends, lines, zero, cr);
#endif
  for (std::size_t i = at; i < to; ++i) cr |= base[i] == '\r';
  zero |=
      each_lf(base, at, to, [&](std::size_t found) { ends[lines++] = static_cast<Offset>(found); });
  return lines;
}

// Length of the longest word of the lines ended by ends[first] to ends[last - 1], each line
// running from the entry before its own plus one. Without a CR among their bytes every word is
// its whole line, and the loop has no branch.
template <typename Offset>
std::size_t longest_in(const char* base, const Offset* ends, std::size_t first, std::size_t last,
                       bool cr) {
  std::size_t longest = 0;
  if (!cr) {
    // Four running maxima, so that the lines do not wait on each other's comparison.
    const auto line = [ends](std::size_t k) -> std::size_t {
      return static_cast<Offset>(ends[k] - ends[k - 1] - 1);
    };
    std::size_t m0 = 0, m1 = 0, m2 = 0, m3 = 0, k = first;
    for (; k + 4 <= last; k += 4) {
      m0 = std::max(m0, line(k));
      m1 = std::max(m1, line(k + 1));
      m2 = std::max(m2, line(k + 2));
      m3 = std::max(m3, line(k + 3));
    }
    for (; k < last; ++k) m0 = std::max(m0, line(k));
    return std::max({m0, m1, m2, m3});
  }
  for (std::size_t k = first; k < last; ++k) {
    const std::size_t begin = static_cast<Offset>(ends[k - 1] + 1);
    longest = std::max(longest, word_end(base, SIZE_MAX, begin, ends[k]) - begin);
  }
  return longest;
}

template <typename Offset, bool CR = true>
inline __attribute__((always_inline)) std::string_view word_in(const Offset* ends, std::size_t i) {
  const std::size_t begin = static_cast<Offset>(ends[i] + 1), end = ends[i + 1];
  if (!CR) return {BYTES + begin, end - begin};
  return {BYTES + begin, word_end(BYTES, SIZE, begin, end) - begin};
}

// words_numbered for one kind of line ends. The places of all the words are asked for first,
// then each word's bytes as soon as its place is known, so that the lookups overlap and the page
// writer finds the bytes in cache.
template <typename Offset, bool CR>
void numbered_in(const Offset* ends, std::span<const std::size_t> numbers,
                 std::span<std::string_view> out) {
  for (const std::size_t n : numbers) __builtin_prefetch(ends + n - 1);
  for (std::size_t k = 0; k < numbers.size(); ++k) {
    out[k] = word_in<Offset, CR>(ends, numbers[k] - 1);
    __builtin_prefetch(out[k].data());
  }
}

// Asks for huge pages under a large fresh buffer before it is first touched: with 4 KiB pages,
// the page faults of a big word file cost a good part of reading it.
void prefer_huge_pages(const void* start, std::size_t size) {
  constexpr std::uintptr_t HUGE_PAGE = 2 * 1024 * 1024;
  const std::uintptr_t from =
      (reinterpret_cast<std::uintptr_t>(start) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(start) + size) & ~(HUGE_PAGE - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

// A fresh array of n elements whose contents are left unset: each is written before it is read.
template <typename T>
std::unique_ptr<T[]> fresh_array(std::size_t n) {
  std::unique_ptr<T[]> array = std::make_unique_for_overwrite<T[]>(n);
  prefer_huge_pages(array.get(), n * sizeof(T));
  return array;
}

// Replaces `array`, holding `used` elements, by one of `size` elements that starts with them.
template <typename T>
void grow(std::unique_ptr<T[]>& array, std::size_t used, std::size_t size) {
  std::unique_ptr<T[]> larger = fresh_array<T>(size);
  std::copy_n(array.get(), used, larger.get());
  array = std::move(larger);
}

// ---- One pass over the file: read a piece, record its line ends, the longest word so far and
// whether a zero byte was seen, read the next piece.
std::size_t read_some(int fd, char* into, std::size_t room) {
  for (;;) {
    const ssize_t n = ::read(fd, into, room);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return SIZE_MAX;
  }
}

void publish(std::unique_ptr<char[]> bytes, std::size_t size, std::size_t lines,
             std::size_t longest, bool zero, bool cr) {
  bytes_owner() = std::move(bytes);
  BYTES = bytes_owner().get();
  SIZE = size;
  WORDCOUNT = static_cast<std::int64_t>(lines);
  LONGEST = longest;
  HAS_ZERO = zero;
  HAS_CR = cr;
}

// Reads the regular file open on `fd`, `expected` bytes long when it was opened, with line ends
// of type Offset, into the module state; false on a read error. A file that grows meanwhile is
// read to its new end (up to what Offset can index); one cut short ends where it was cut.
template <typename Offset>
bool read_and_index(int fd, std::size_t expected, std::unique_ptr<Offset[]>& ends_owner) {
  constexpr std::size_t LIMIT = std::min<std::uint64_t>(
      std::numeric_limits<Offset>::max() - 1, std::numeric_limits<std::size_t>::max() / 2);
  std::size_t room = std::min(expected, LIMIT) + 1;  // one byte more tells the end in one read
  std::unique_ptr<char[]> bytes = fresh_array<char>(room + WORD_SLACK);
  // An estimate for lines of 4 bytes or more on average; shorter ones make the array grow.
  std::size_t capacity = room / 4 + 64, lines = 0, have = 0, longest = 0;
  std::unique_ptr<Offset[]> ends = fresh_array<Offset>(capacity);
  ends[lines++] = static_cast<Offset>(-1);
  bool zero = false, any_cr = false;
  for (;;) {
    if (have == room) {
      if (room > LIMIT) break;
      room = std::min(2 * room, LIMIT + 1);
      grow(bytes, have, room + WORD_SLACK);
    }
    const std::size_t n = read_some(fd, bytes.get() + have, std::min(READ_PIECE, room - have));
    if (n == SIZE_MAX) return false;
    if (n == 0) break;
    if (capacity - lines < n + 1 + RECORD_SLACK) {
      capacity = std::max(2 * capacity, lines + n + 1 + RECORD_SLACK);
      grow(ends, lines, capacity);
    }
    // A CR that ended the previous piece belongs to the first line ended in this one.
    bool cr = have > 0 && bytes[have - 1] == '\r';
    const std::size_t first = lines;
    lines = record_lfs(bytes.get(), have, have + n, ends.get(), lines, zero, cr);
    longest = std::max(longest, longest_in(bytes.get(), ends.get(), first, lines, cr));
    any_cr |= cr;
    have += n;
  }
  const std::size_t begin = static_cast<Offset>(ends[lines - 1] + 1);
  if (begin < have) {  // an open last line
    ends[lines++] = static_cast<Offset>(have);
    longest = std::max(longest, word_end(bytes.get(), have, begin, have) - begin);
  }
  std::memset(bytes.get() + have, 0, WORD_SLACK);
  ends_owner = std::move(ends);
  publish(std::move(bytes), have, lines - 1, longest, zero, any_cr);
  return true;
}

// Opens `path` for reading without waiting on it (a FIFO with no writer would block an open
// for reading); -1 unless it opens and is a regular file, whose size is then in `size`.
int open_regular(const char* path, std::size_t& size) {
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
    ::close(fd);
    return -1;
  }
  size = static_cast<std::size_t>(
      std::min<std::uint64_t>(static_cast<std::uint64_t>(info.st_size), SIZE_MAX / 2));
  return fd;
}

void clear_words() {
  narrow_ends_owner().reset();
  wide_ends_owner().reset();
  NARROW_ENDS = nullptr;
  WIDE_ENDS = nullptr;
  publish(nullptr, 0, 0, 0, false, false);
}

}  // namespace

std::vector<std::string_view> split_words(std::string_view bytes) {
  std::vector<std::string_view> words;
  const char* const base = bytes.data();
  std::size_t begin = 0;
  each_lf(base, 0, bytes.size(), [&](std::size_t lf) {
    words.emplace_back(base + begin, word_end(base, bytes.size(), begin, lf) - begin);
    begin = lf + 1;
  });
  if (begin < bytes.size())
    words.emplace_back(base + begin, word_end(base, bytes.size(), begin, bytes.size()) - begin);
  return words;
}

void load_word_file(const char* path) {
  clear_words();
  std::size_t size = 0;
  const int fd = open_regular(path, size);
  if (fd < 0) return;
  bool read = false;
  if (size < std::numeric_limits<std::uint32_t>::max() - 1) {
    read = read_and_index(fd, size, narrow_ends_owner());
    NARROW_ENDS = narrow_ends_owner().get();
  } else {
    read = read_and_index(fd, size, wide_ends_owner());
    WIDE_ENDS = wide_ends_owner().get();
  }
  ::close(fd);
  if (!read) clear_words();
}

void load_word_list() { load_word_file(WORD_FILE); }

std::int64_t word_count() { return WORDCOUNT; }

std::string_view word(std::size_t i) {
  return WIDE_ENDS != nullptr ? word_in(WIDE_ENDS, i) : word_in(NARROW_ENDS, i);
}

void words_numbered(std::span<const std::size_t> numbers, std::span<std::string_view> out) {
  if (WIDE_ENDS != nullptr) return numbered_in<std::uint64_t, true>(WIDE_ENDS, numbers, out);
  if (HAS_CR) return numbered_in<std::uint32_t, true>(NARROW_ENDS, numbers, out);
  numbered_in<std::uint32_t, false>(NARROW_ENDS, numbers, out);
}

std::size_t longest_word() { return LONGEST; }
std::string_view list_bytes() { return {BYTES, SIZE}; }
bool words_hold_zero_byte() { return HAS_ZERO; }

}  // namespace wordshow
