// libmongoose.hpp - binding over the C interface of the web-server library lib/libmongoose.so:
// the load step, the request record as a key/value list, request data and connection I/O,
// server options and control. Every text handed to the library is a NUL-terminated copy that
// lives for the one call; texts the library returns are copied and never released.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "clib/clib.hpp"

namespace mg {

inline constexpr const char* MODULENAME = "libmongoose";

// ---- Key/value lists.
inline constexpr int KEY = 1, VAL = 2;   // positions in a pair, counted from 1
// {name, value} of each header slot in use, in slot order.
using header_list = std::vector<std::pair<std::string, std::string>>;
// A value of a key/value list: a text, an integer or a header list.
using value = std::variant<std::string, std::int64_t, header_list>;
using kv_list = std::vector<std::pair<std::string, value>>;

// The request record at a connection address as 13 pairs (14 with the header list when
// with_headers is not 0); the empty list for a null connection.
kv_list parse_request(const void* conn, int with_headers);
header_list parse_headers(const void* conn);
// The value of the first pair whose key equals key (same bytes); fallback when none does.
value kvget(const kv_list& list, const value& key, const value& fallback);
value kvget(const header_list& list, const value& key, const value& fallback);

// ---- Request data and connection I/O.
// Exactly `size` bytes (0 stands for 1024): the value buffer as mg_get_var left it.
std::string get_var(std::string_view data, std::string_view name, int size);
std::string get_header(const void* conn, std::string_view name);
std::string get_cookie(const void* conn, std::string_view name, int size);
// The library's result; 0 without calling it for a null connection.
int write(const void* conn, std::string_view data);
int wprintf(const void* conn, std::string_view data);
int read(const void* conn, void* buffer, std::size_t count);
void send_file(const void* conn, std::string_view path);
std::string version();

// ---- Server options and control.
std::uintptr_t start(const void* callback, const void* user_data,
                     const std::vector<std::string>& options);
void stop(std::uintptr_t context);
std::string get_option(std::uintptr_t context, std::string_view name);
std::uintptr_t get_valid_option_names();
kv_list get_options(std::uintptr_t context);
void display_config(std::uintptr_t context);
int modify_passwords_file(std::string_view file, std::string_view domain, std::string_view user,
                          std::string_view password);

// ---- Module state set by the load step.
// The standard reply header blocks (64 and 63 bytes).
const std::string& STANDARD_TEXT_REPLY();
const std::string& STANDARD_HTML_REPLY();
// One row of the option table: a row without a default holds none.
struct option_row {
  std::string_view short_name, long_name;
  std::optional<std::string_view> default_value;
};
const std::vector<option_row>& config_options();

// The load steps, in the order the plug-in's constructor runs them: opens the library through
// clib::link_dll("libmongoose", "./lib/") and binds its twelve functions (a missing one stays
// clib::NOT_FOUND, unreported), sets the route tables, flags and reply headers; then builds the
// option table.
void load();
void build_config_options();

}  // namespace mg
