// options.hpp - the library's option table: names, defaults and the engine's name for each.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

struct cfg_option;

namespace options {

inline constexpr std::size_t COUNT = 23;  // rows of the table that callers see
// All rows: the table's, then the options that mg_start also takes but the table does not list
// (settings beyond the table's shape): request_timeout_ms, cgi_timeout_ms.
inline constexpr std::size_t ROWS = COUNT + 2;
inline constexpr const char* CGI_TIMEOUT = "cgi_timeout_ms";

// The static table handed out by mg_get_valid_option_names, ended by a null short_name.
const cfg_option* table();
// Row of a long or one-letter short name (letter case counts), or of an unlisted option's long
// name; nothing for an unknown name.
std::optional<std::size_t> find(const char* name);
// The long name of a row.
const char* long_name(std::size_t row);
// Whether a row takes milliseconds, a whole number above 0 (the rows after the table).
bool takes_milliseconds(std::size_t row);
// Whether a row is a switch, whose only values are "yes" and "no".
bool is_switch(std::size_t row);

// The value of each row for one server: what mg_start was given, else the default.
using values = std::vector<std::optional<std::string>>;
values defaults();
// Name/value pairs of the engine's option names for every row that has a non-empty value and
// that the engine knows.
std::vector<std::string> engine_options(const values& given);
// A listening_ports text with each port number replaced by the port actually bound, entry
// by entry ("127.0.0.1:0,8443s" with 41000, 8443 gives "127.0.0.1:41000,8443s"). The text
// is returned unchanged when the counts do not match.
std::string with_bound_ports(const std::string& ports, const std::vector<int>& bound);

}  // namespace options
