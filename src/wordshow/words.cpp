// words.cpp - the word list: one read of the word file into one owned buffer and an index of
// where each of its lines ends, from which each word is a view over the buffer.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "wordshow/words.hpp"

namespace wordshow {

namespace {

// The constructor fills the list before this file's dynamic initialisers would run, so it
// lives in function-local statics and constant-initialised variables; the statics are never
// destroyed, since unloading the plug-in tears nothing down. Word i is the bytes from the end of
// line i - 1 to word_line_ends()[i].
std::string& word_bytes() {
  static std::string& bytes = *new std::string;
  return bytes;
}
std::vector<std::size_t>& word_line_ends() {
  static std::vector<std::size_t>& ends = *new std::vector<std::size_t>;
  return ends;
}
constinit std::int64_t WORDCOUNT = 0;
constinit std::size_t LONGEST = 0;

// ---- Finding line ends a machine word at a time: short lines make a memchr call per line
// cost more than the scan itself.
using chunk = std::size_t;
constexpr chunk ONES = ~chunk{0} / 0xFF;  // 0x0101...
constexpr chunk LOW7 = ONES * 0x7F;
static_assert(std::endian::native == std::endian::little, "the scan reads bytes low first");

// A chunk with the top bit set in exactly the bytes of `bytes` that are LF.
chunk lf_bytes(chunk bytes) {
  const chunk x = bytes ^ (ONES * '\n');
  return ~(((x & LOW7) + LOW7) | x | LOW7);
}

chunk load_chunk(const char* at) {
  chunk c;
  std::memcpy(&c, at, sizeof c);
  return c;
}

// Calls found(offset) for the offset of every LF in `bytes`, in order.
template <typename Found>
void each_lf(std::string_view bytes, Found found) {
  const char* const base = bytes.data();
  std::size_t at = 0;
  for (; at + sizeof(chunk) <= bytes.size(); at += sizeof(chunk)) {
    for (chunk m = lf_bytes(load_chunk(base + at)); m != 0; m &= m - 1)
      found(at + static_cast<std::size_t>(std::countr_zero(m)) / 8);
  }
  for (; at < bytes.size(); ++at)
    if (base[at] == '\n') found(at);
}

// Number of LF bytes in `bytes`. The LF marks of a chunk are summed by one multiplication
// rather than a popcount, which without a popcount instruction is a library call.
std::size_t count_lf(std::string_view bytes) {
  constexpr int TOP_BYTE = 8 * (sizeof(chunk) - 1);
  std::size_t n = 0;
  std::size_t at = 0;
  for (; at + sizeof(chunk) <= bytes.size(); at += sizeof(chunk))
    n += static_cast<std::size_t>(((lf_bytes(load_chunk(bytes.data() + at)) >> 7) * ONES) >>
                                  TOP_BYTE);
  for (; at < bytes.size(); ++at) n += bytes[at] == '\n';
  return n;
}

// Asks for huge pages under a large fresh buffer before it is first touched: with 4 KiB pages,
// the page faults of a big word file cost more than reading it.
void prefer_huge_pages(const void* start, std::size_t size) {
  constexpr std::uintptr_t HUGE_PAGE = 2 * 1024 * 1024;
  const std::uintptr_t from =
      (reinterpret_cast<std::uintptr_t>(start) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(start) + size) & ~(HUGE_PAGE - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

// The offset at which each line ends: its LF, or the end of the bytes for an open last line.
std::vector<std::size_t> line_ends(std::string_view bytes) {
  std::vector<std::size_t> ends;
  if (bytes.empty()) return ends;
  const std::size_t lines = count_lf(bytes) + (bytes.back() == '\n' ? 0 : 1);
  ends.reserve(lines);
  prefer_huge_pages(ends.data(), lines * sizeof(std::size_t));
  ends.resize(lines);
  std::size_t* next = ends.data();
  each_lf(bytes, [&next](std::size_t at) { *next++ = at; });
  if (bytes.back() != '\n') *next = bytes.size();
  return ends;
}

// Where the word of the line from `begin` to `end` stops. A line ends at its LF, or, for an open
// last line, at the end of the bytes, where a final CR stands in for the LF; one CR directly
// before the line end goes with it.
std::size_t word_end(std::string_view bytes, std::size_t begin, std::size_t end) {
  const bool open_last_line = end == bytes.size();
  if (open_last_line && end != begin && bytes[end - 1] == '\r') --end;
  if (end != begin && bytes[end - 1] == '\r') --end;
  return end;
}

// Word `i` of `bytes` whose line ends are `ends`.
std::string_view word_in(std::string_view bytes, std::span<const std::size_t> ends, std::size_t i) {
  const std::size_t begin = i == 0 ? 0 : ends[i - 1] + 1;
  return bytes.substr(begin, word_end(bytes, begin, ends[i]) - begin);
}

// Length of the longest word of `bytes` whose line ends are `ends`.
std::size_t longest_line(std::string_view bytes, std::span<const std::size_t> ends) {
  std::size_t longest = 0, begin = 0;
  for (const std::size_t end : ends) {
    longest = std::max(longest, word_end(bytes, begin, end) - begin);
    begin = end + 1;
  }
  return longest;
}

// Reads from `fd` until end of file into `out`, which may come pre-sized; false on a read
// error. `out` ends up holding exactly the bytes read.
bool read_all(int fd, std::string& out) {
  std::size_t have = 0;
  for (;;) {
    if (have == out.size()) out.resize(std::max<std::size_t>(2 * out.size(), 64 * 1024));
    const ssize_t n = ::read(fd, out.data() + have, out.size() - have);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    have += static_cast<std::size_t>(n);
  }
  out.resize(have);
  return true;
}

// The whole content of the file at `path`; nullopt when it does not open or cannot be read.
std::optional<std::string> read_file(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  struct stat info {};
  // Sized from the file's length so that a regular file is read in one call; the one byte more
  // lets that call reach the end without the buffer being grown.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    const std::size_t size = static_cast<std::size_t>(info.st_size) + 1;
    bytes.reserve(size);
    prefer_huge_pages(bytes.data(), size);
    bytes.resize(size);
  }
  const bool complete = read_all(fd, bytes);
  ::close(fd);
  if (!complete) return std::nullopt;
  return bytes;
}

}  // namespace

std::vector<std::string_view> split_words(std::string_view bytes) {
  const std::vector<std::size_t> ends = line_ends(bytes);
  std::vector<std::string_view> words;
  words.reserve(ends.size());
  for (std::size_t i = 0; i < ends.size(); ++i) words.push_back(word_in(bytes, ends, i));
  return words;
}

void load_word_file(const char* path) {
  std::string& bytes = word_bytes();
  std::vector<std::size_t>& ends = word_line_ends();
  ends.clear();
  std::optional<std::string> content = read_file(path);
  bytes = content ? std::move(*content) : std::string();
  ends = line_ends(bytes);
  WORDCOUNT = static_cast<std::int64_t>(ends.size());
  LONGEST = longest_line(bytes, ends);
}

void load_word_list() { load_word_file(WORD_FILE); }

std::int64_t word_count() { return WORDCOUNT; }
std::string_view word(std::size_t i) { return word_in(word_bytes(), word_line_ends(), i); }
std::size_t longest_word() { return LONGEST; }

}  // namespace wordshow
