// libmongoose.hpp - binding over the C interface of the web-server library lib/libmongoose.so:
// the load step, the request record as a key/value list, request data and connection I/O,
// server options and control.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "clib/clib.hpp"

// Every wrapper follows one calling convention: a text handed to the library is a NUL-terminated
// copy made just before the call and released as soon as the call returns; an output buffer is
// zero-filled, owned by the wrapper and released before it returns; a text the library gives back
// is copied and the library's memory is never released or written; a null text pointer reads as
// "". No wrapper tests its routine handle: a call through a function the library lacks ends the
// process with status 1 (clib's fatal-error diagnostic on standard error).
namespace mg {

// ---- Fixed constants (they stand before the load step runs).
inline constexpr const char* MODULENAME = "libmongoose";
inline constexpr std::string_view SOEXT = "so";
inline constexpr int true_ = 1, false_ = 0, NULL_ = 0;
inline constexpr int MG_NEW_REQUEST = 0, MG_HTTP_ERROR = 1, MG_EVENT_LOG = 2, MG_INIT_SSL = 3,
                     MG_REQUEST_COMPLETE = 4;
inline constexpr int IS_LOCAL = 1, IS_PLUGIN = 2;
inline constexpr int ROUTE_LIB = 1, ROUTE_NAME = 2, ROUTE_ID = 3, ROUTE_TYPE = 4,
                     ROUTE_SHUTDOWN = 5;
inline constexpr std::string_view PLUGIN_REQUEST_HANDLER = "request_handler";
inline constexpr std::string_view MESSAGE_FAILED_TO_START =
    "failed to start mongoose embedded web server";
inline constexpr std::string_view MESSAGE_START_LISTEN =
    "----\nmongoose embedded web server listening on port(s) %s\n"
    "press ESC key to terminate server ... ";
inline constexpr std::string_view STANDARD_PAGE_NOT_FOUND_REPLY = "404 - Page Not Found";
inline constexpr std::string_view STANDARD_ERROR_REPLY =
    "HTTP/1.1 %d XX\r\nConnection: close\r\n\r\nerror[%d]";

// ---- Key/value lists.
inline constexpr int KEY = 1, VAL = 2;  // positions in a pair, counted from 1
// {name, value} of each header slot in use, in slot order.
using header_list = std::vector<std::pair<std::string, std::string>>;
// A value of a key/value list: a text, an integer or a header list.
using value = std::variant<std::string, std::int64_t, header_list>;
using kv_list = std::vector<std::pair<std::string, value>>;

// The request record at a connection address as 13 pairs (14 with "http_headers" when
// with_headers is not 0), copies only; the empty list for a null connection. Never fails.
kv_list parse_request(const void* conn, int with_headers);
// {name, value} of the first num_headers slots (none for 0 or less, at most the 32 slots).
header_list parse_headers(const void* conn);
// The value of the first pair whose key equals `key` by value (a text matches only the same
// bytes, a number never matches a text key); `fallback`, unchanged, when none does.
value kvget(const kv_list& list, const value& key, const value& fallback);
value kvget(const header_list& list, const value& key, const value& fallback);

// ---- Request data and connection I/O.
// Exactly `size` bytes, the value buffer as mg_get_var left it (zero bytes included). A size of
// 0 or less stands for 1024.
std::string get_var(std::string_view data, std::string_view name, int size);
// The header's value; "" when the library reports none.
std::string get_header(const void* conn, std::string_view name);
// The value buffer up to its first zero byte when mg_get_cookie's result is above 0, else "".
// A size of 0 or less stands for 1024.
std::string get_cookie(const void* conn, std::string_view name, int size);
// Sends every byte of data (zero bytes too); the library's result. A null connection gives 0
// without calling the library.
int write(const void* conn, std::string_view data);
// The same as write: data is sent as it is, a "%" included.
int wprintf(const void* conn, std::string_view data);
// mg_read into the caller's buffer; the library's result.
int read(const void* conn, void* buffer, std::size_t count);
void send_file(const void* conn, std::string_view path);
// The library's version text; "" for a null one.
std::string version();

// ---- Server options and control. A server context is the opaque address mg_start gave; 0 is
// no server.
// The library's result, unchanged (0 when no server started); nothing is printed.
std::uintptr_t start(const void* callback, const void* user_data,
                     const std::vector<std::string>& options);
void stop(std::uintptr_t context);
// The option's current value; "" when the library gives none.
std::string get_option(std::uintptr_t context, std::string_view name);
// Address of the library's cfg_option table, unchanged.
std::uintptr_t get_valid_option_names();
// Two pairs per entry of the library's option table, in table order: {short name, value} then
// {long name, value}, each option queried once by its short name. A null context gives every
// name with "" and queries nothing; a null table address gives the empty list.
kv_list get_options(std::uintptr_t context);
// "---- Server Configuration\n" then "%-30s = %s\n" for every listed name longer than one
// character, on standard output; nothing at all for a null context.
void display_config(std::uintptr_t context);
// mg_modify_passwords_file with copies of the four texts in this order; its result, unchanged.
int modify_passwords_file(std::string_view file, std::string_view domain, std::string_view user,
                          std::string_view password);

// ---- Module state set by the load step.
// The standard reply header blocks (64 and 63 bytes); empty before the load step.
const std::string& STANDARD_TEXT_REPLY();
const std::string& STANDARD_HTML_REPLY();
// The route tables (always empty) and their flags (1 after the load step, 0 before).
const std::vector<value>& route_names();
const std::vector<value>& route_handlers();
const std::vector<value>& status_code_handlers();
int routes_available();
int code_handlers_available();
// Library handle of the opened web-server library (0 before the load step). Never closed.
clib::library libmongoose_lib();

// Handles of the twelve bound functions, clib::NOT_FOUND until bound or when the library lacks
// the name. Set by load() only.
extern constinit clib::routine _mg_start_, _mg_stop_, _mg_get_option_, _mg_get_valid_option_names_,
    _mg_modify_passwords_file_, _mg_write_, _mg_send_file_, _mg_read_, _mg_get_header_,
    _mg_get_var_, _mg_get_cookie_, _mg_version_;

// One row of the option table: short name, long name, default (none is not "").
using option_row = std::tuple<std::string_view, std::string_view, std::optional<std::string_view>>;
// The 23 rows in their fixed order; empty before build_config_options().
const std::vector<option_row>& config_options();

// The load steps, in the order the plug-in's constructor runs them. load() opens the library
// through clib::link_dll("libmongoose", "./lib/") (which ends the process when it does not
// open), binds the twelve functions (a missing one stays NOT_FOUND, unreported), then sets the
// route tables, flags and reply headers. build_config_options() fills config_options().
// Everything they fill is constinit or a function-local static, so they may run before the
// dynamic initialisers of any file.
void load();
void build_config_options();

}  // namespace mg
