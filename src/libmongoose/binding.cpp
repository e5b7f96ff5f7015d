// binding.cpp - the load step of the web-server binding: opening lib/libmongoose.so, the twelve
// routine handles, the route tables, their flags, the standard reply headers, and version().
#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "libmongoose/libmongoose.hpp"
#include "text.hpp"

namespace mg {

constinit clib::routine _mg_start_ = clib::NOT_FOUND, _mg_stop_ = clib::NOT_FOUND,
                        _mg_get_option_ = clib::NOT_FOUND,
                        _mg_get_valid_option_names_ = clib::NOT_FOUND,
                        _mg_modify_passwords_file_ = clib::NOT_FOUND, _mg_write_ = clib::NOT_FOUND,
                        _mg_send_file_ = clib::NOT_FOUND, _mg_read_ = clib::NOT_FOUND,
                        _mg_get_header_ = clib::NOT_FOUND, _mg_get_var_ = clib::NOT_FOUND,
                        _mg_get_cookie_ = clib::NOT_FOUND, _mg_version_ = clib::NOT_FOUND;

namespace {

// Never closed: the handles above stay valid while the process runs.
constinit clib::library opened_library = 0;
constinit int routes_flag = 0;
constinit int code_handlers_flag = 0;

// Module state is built by the load step and never torn down: unloading the plug-in runs none
// of its code, so nothing here has a destructor that the loader would call.
std::string& text_reply() {
  static std::string& reply = *new std::string;
  return reply;
}

std::string& html_reply() {
  static std::string& reply = *new std::string;
  return reply;
}

// The route tables are never filled; they stay the empty lists they start as.
std::vector<value>& empty_table(std::size_t which) {
  static auto& tables = *new std::array<std::vector<value>, 3>;
  return tables[which];
}

// Every argument of the twelve functions crosses as one pointer-sized word, lengths too.
template <std::size_t N>
constexpr std::array<clib::type_code, N> pointer_args() {
  std::array<clib::type_code, N> codes{};
  codes.fill(clib::C_POINTER);
  return codes;
}

// Straight through the platform binder: a missing name leaves NOT_FOUND and prints nothing.
#define BIND_FUNCTION(fn, arity, result) \
  _##fn##_ = clib::bind_function(opened_library, #fn, pointer_args<arity>(), result)
#define BIND_PROCEDURE(fn, arity) \
  _##fn##_ = clib::bind_procedure(opened_library, #fn, pointer_args<arity>())

void bind_twelve() {
  BIND_FUNCTION(mg_start, 3, clib::C_POINTER);
  BIND_PROCEDURE(mg_stop, 1);
  BIND_FUNCTION(mg_get_option, 2, clib::C_POINTER);
  BIND_FUNCTION(mg_get_valid_option_names, 0, clib::C_POINTER);
  BIND_FUNCTION(mg_modify_passwords_file, 4, clib::C_INT);
  BIND_FUNCTION(mg_write, 3, clib::C_INT);
  BIND_PROCEDURE(mg_send_file, 2);
  BIND_FUNCTION(mg_read, 3, clib::C_INT);
  BIND_FUNCTION(mg_get_header, 2, clib::C_POINTER);
  BIND_FUNCTION(mg_get_var, 5, clib::C_INT);
  BIND_FUNCTION(mg_get_cookie, 4, clib::C_INT);
  BIND_FUNCTION(mg_version, 0, clib::C_POINTER);
}

#undef BIND_FUNCTION
#undef BIND_PROCEDURE

constexpr std::string_view STATUS_LINE = "HTTP/1.1 200 OK\r\n";
constexpr std::string_view TEXT_TYPE = "Content-Type: text/plain\r\n";
constexpr std::string_view HTML_TYPE = "Content-Type: text/html\r\n";
constexpr std::string_view CLOSE_LINE = "Connection: close\r\n\r\n";

std::string header_block(std::string_view content_type) {
  std::string block(STATUS_LINE);
  block.append(content_type).append(CLOSE_LINE);
  return block;
}

}  // namespace

void load() {
  opened_library = clib::link_dll("libmongoose", "./lib/");
  bind_twelve();
  for (std::size_t which = 0; which < 3; ++which) empty_table(which).clear();
  routes_flag = 1;
  code_handlers_flag = 1;
  text_reply() = header_block(TEXT_TYPE);
  html_reply() = header_block(HTML_TYPE);
}

const std::string& STANDARD_TEXT_REPLY() { return text_reply(); }
const std::string& STANDARD_HTML_REPLY() { return html_reply(); }
const std::vector<value>& route_names() { return empty_table(0); }
const std::vector<value>& route_handlers() { return empty_table(1); }
const std::vector<value>& status_code_handlers() { return empty_table(2); }
int routes_available() { return routes_flag; }
int code_handlers_available() { return code_handlers_flag; }
clib::library libmongoose_lib() { return opened_library; }

std::string version() { return detail::text_at(clib::call(_mg_version_, {})); }

}  // namespace mg
