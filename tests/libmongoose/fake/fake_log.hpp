// fake_log.hpp - how the recording stand-in library writes a text into its call log, shared by
// the library itself and by the tests that read the log.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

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

}  // namespace fake_log
