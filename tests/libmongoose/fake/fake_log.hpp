// fake_log.hpp - how the recording stand-in library writes a text into its call log, shared by
// the library itself and by the tests that read the log.
#pragma once

#include <cstddef>
#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fake_log {

// The bytes with backslash, quote, LF, CR, tab and NUL escaped, other controls and bytes above
// 0x7e as \xNN.
inline std::string escaped(std::string_view bytes) {
  std::string out;
  for (const unsigned char c : bytes) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c > 0x7e) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02x", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

// A text as it stands in the log: escaped and in double quotes.
inline std::string quoted(std::string_view bytes) { return "\"" + escaped(bytes) + "\""; }

// The log's lines, without their line feeds.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One mg_write line of the call log: its length and its data as logged (escaped, unquoted).
struct logged_write {
  std::size_t len;
  std::string data;
  bool operator==(const logged_write&) const = default;
};

// The mg_write lines of a call log, in order; the connection's address, which differs between
// runs, is left out.
inline std::vector<logged_write> writes_in(const std::string& log) {
  std::vector<logged_write> writes;
  for (const std::string& line : lines_of(log)) {
    if (line.rfind("mg_write ", 0) != 0) continue;
    const std::size_t len_at = line.find(" len=") + 5, data_at = line.find(" data=\"") + 7;
    writes.push_back(
        {std::stoul(line.substr(len_at)), line.substr(data_at, line.size() - data_at - 1)});
  }
  return writes;
}

}  // namespace fake_log
