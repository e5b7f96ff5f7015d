// passwords.cpp - the passwords file, edited line by line.
#include "passwords.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine.hpp"

namespace passwords {
namespace {

bool fits_in_a_field(const char* text) { return std::strpbrk(text, ":\r\n") == nullptr; }

// Whether a line is the entry of that user and domain ("user:domain:hash", a line end's CR
// aside).
bool is_entry_of(std::string_view line, std::string_view user, std::string_view domain) {
  const std::string_view prefix = line.substr(0, user.size() + 1 + domain.size() + 1);
  return prefix.size() == user.size() + domain.size() + 2 &&
         prefix.substr(0, user.size()) == user && prefix[user.size()] == ':' &&
         prefix.substr(user.size() + 1, domain.size()) == domain && prefix.back() == ':';
}

// The file's lines without their '\n'; a last line without one counts as a line, and
// `final_newline` tells whether the file ended with one. A missing file has no lines.
bool read_lines(const char* file, std::vector<std::string>& lines, bool& final_newline) {
  struct stat info {};
  final_newline = true;
  if (stat(file, &info) != 0) return errno == ENOENT;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  if (!text.empty()) final_newline = text.back() == '\n';
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t end = text.find('\n', from);
    lines.push_back(text.substr(from, end - from));
    if (end == std::string::npos) break;
    from = end + 1;
  }
  return !in.bad();
}

bool write_all(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Writes the text to a new file beside `file` and renames it over `file`. The new file keeps
// the old one's permission bits; a new passwords file gets the usual 0666 less the umask.
bool replace_file(const char* file, const std::string& text) {
  static std::atomic<unsigned> serial{0};
  const std::string partial =
      std::string(file) + ".partial-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
  const int fd = open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  struct stat old {};
  bool ok = write_all(fd, text);
  if (ok && stat(file, &old) == 0) ok = fchmod(fd, old.st_mode & 07777) == 0;
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  if (ok) ok = rename(partial.c_str(), file) == 0;
  if (!ok) unlink(partial.c_str());
  return ok;
}

}  // namespace

int modify(const char* file, const char* domain, const char* user, const char* password) {
  if (!file || !domain || !user || !fits_in_a_field(domain) || !fits_in_a_field(user)) return 0;
  std::vector<std::string> lines;
  bool final_newline = true;
  if (!read_lines(file, lines, final_newline)) return 0;
  std::string entry;
  if (password) {
    char hash[33] = {};
    engine::md5_hex(hash, user, domain, password);
    entry = std::string(user) + ":" + domain + ":" + hash;
  }
  std::string text;
  bool found = false;
  for (const std::string& line : lines) {
    if (!is_entry_of(line, user, domain)) {
      text += line + "\n";
    } else if (password) {
      text += entry + "\n";
      found = true;
    }
  }
  if (password && !found) text += entry + "\n";
  else if (!final_newline && !text.empty()) text.pop_back();  // the last line stays unended
  return replace_file(file, text) ? 1 : 0;
}

}  // namespace passwords
