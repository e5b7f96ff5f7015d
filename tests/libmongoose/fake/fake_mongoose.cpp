// fake_mongoose.cpp - a stand-in libmongoose.so for tests: it records every call and its
// arguments, one line per call, and gives results chosen through environment variables.
//
// Targets: mongoose_fake (all twelve functions), mongoose_fake_no_send_file (no mg_send_file),
// mongoose_fake_no_version (no mg_version); each is a file named libmongoose.so in a folder of
// its own, so a test links or copies $<TARGET_FILE:...> to lib/libmongoose.so in its working
// folder.
//
// The call log. FAKE_MG_LOG names a file; each call appends one line to it in one write (unset:
// nothing is logged). Texts are written in double quotes with these escapes: \\ \" \n \r \t
// \0 and \xNN (two lower-case hex digits) for any other byte below 0x20 or above 0x7e.
// Addresses are 0x and lower-case hex ("0x0" for null). The lines:
//   mg_start callback=ADDR user_data=ADDR options=N "TEXT" ...      (the N texts of the array;
//                                                                   options=null: no array)
//   mg_stop ctx=ADDR
//   mg_get_option ctx=ADDR name="TEXT"
//   mg_get_valid_option_names
//   mg_modify_passwords_file file="TEXT" domain="TEXT" user="TEXT" password="TEXT"
//   mg_write conn=ADDR len=N data="TEXT"                            (the N bytes given)
//   mg_send_file conn=ADDR path="TEXT"
//   mg_read conn=ADDR buf=ADDR len=N
//   mg_get_header conn=ADDR name="TEXT"
//   mg_get_var data="TEXT" data_len=N name="TEXT" buf_len=N buf_zeroed=0|1   (data: N bytes)
//   mg_get_cookie conn=ADDR name="TEXT" buf_len=N buf_zeroed=0|1
//   mg_version
// buf_zeroed is 1 when every byte of the buffer was zero on entry.
//
// The knobs (every byte value below is read with the same escapes as the log):
//   FAKE_MG_WRITE_RESULT     mg_write's result: a comma-separated list, one per call, the last
//                            repeated ("63,-1" answers 63 then -1 ever after); unset: len.
//   FAKE_MG_READ_BYTES       bytes mg_read copies into the buffer (at most len); unset: none.
//   FAKE_MG_READ_RESULT      mg_read's result; unset: the number of bytes copied.
//   FAKE_MG_GET_VAR_BYTES    bytes mg_get_var writes from the buffer's start (at most buf_len);
//                            unset: the value of the variable found in the form-encoded data
//                            ("+" and %XX decoded, then a zero byte; at most buf_len - 1 bytes).
//   FAKE_MG_GET_VAR_RESULT   mg_get_var's result; unset: the value's length, -1 when not found.
//   FAKE_MG_COOKIE_BYTES     bytes mg_get_cookie writes from the buffer's start (at most
//                            buf_len, no zero byte added); unset: none.
//   FAKE_MG_COOKIE_RESULT    mg_get_cookie's result; unset: the bytes written, -1 for none.
//   FAKE_MG_HEADER           the text mg_get_header returns for every name; unset: null.
//   FAKE_MG_OPTION_NULL      comma-separated option names for which mg_get_option returns
//                            null, or "*" for all; other names give "value:" and the name.
//   FAKE_MG_OPTION_TABLE     the table mg_get_valid_option_names returns: "null" for a null
//                            address, otherwise comma-separated SHORT=LONG entries ("" gives a
//                            table whose first entry has a null short name); unset: the 23
//                            options of the real library, with null defaults.
//   FAKE_MG_START_NULL       set to 1: mg_start returns null; otherwise the address of a
//                            context of the fake's own, the same at every call.
//   FAKE_MG_PASSWORDS_RESULT mg_modify_passwords_file's result; unset: 1.
//   FAKE_MG_VERSION          mg_version's text, "null" for a null pointer; unset: "fake 1.0".
// Knobs are read at each call, so a test may change them between calls with setenv.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake_log.hpp"
#include "mongoose.h"

namespace {

std::optional<std::string> knob(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

long knob_number(const char* name, long fallback) {
  std::optional<std::string> value = knob(name);
  return value ? std::strtol(value->c_str(), nullptr, 10) : fallback;
}

std::string address(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%jx",
                static_cast<std::uintmax_t>(reinterpret_cast<std::uintptr_t>(p)));
  return text;
}

using fake_log::quoted;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of a knob written with the log's escapes.
std::string unescaped(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    char e = text[++i];
    if (e == 'n') out += '\n';
    else if (e == 'r') out += '\r';
    else if (e == 't') out += '\t';
    else if (e == '0') out += '\0';
    else if (e == 'x' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
             hex_digit(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      out += e;
    }
  }
  return out;
}

std::optional<std::string> bytes_knob(const char* name) {
  std::optional<std::string> value = knob(name);
  if (value) *value = unescaped(*value);
  return value;
}

void log_call(const std::string& line) {
  std::optional<std::string> path = knob("FAKE_MG_LOG");
  if (!path) return;
  int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string text = line + "\n";
  ssize_t written = ::write(fd, text.data(), text.size());
  (void)written;
  ::close(fd);
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

bool all_zero(const char* buf, std::size_t len) {
  return std::all_of(buf, buf + len, [](char c) { return c == '\0'; });
}

// Copies at most len bytes of value to buf; the number copied.
std::size_t fill(char* buf, std::size_t len, const std::string& value) {
  std::size_t n = std::min(len, value.size());
  std::memcpy(buf, value.data(), n);
  return n;
}

std::string form_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
               hex_digit(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The decoded value of name in "a=1&b=2" data; nullopt when no such variable is there.
std::optional<std::string> form_value(std::string_view data, std::string_view name) {
  for (const std::string& field : split(std::string(data), '&')) {
    std::size_t eq = field.find('=');
    if (eq != std::string::npos && std::string_view(field).substr(0, eq) == name)
      return form_decoded(std::string_view(field).substr(eq + 1));
  }
  return std::nullopt;
}

// Texts handed out stay valid until the process ends, as the library's own would.
const char* kept(const std::string& text) {
  static std::deque<std::string> texts;
  texts.push_back(text);
  return texts.back().c_str();
}

constexpr const char* REAL_OPTIONS =
    "C=cgi_pattern,E=cgi_environment,G=put_delete_passwords_file,I=cgi_interpreter,"
    "P=protect_uri,R=authentication_domain,S=ssi_pattern,a=access_log_file,c=ssl_chain_file,"
    "d=enable_directory_listing,e=error_log_file,g=global_passwords_file,i=index_files,"
    "k=enable_keep_alive,l=access_control_list,M=max_request_size,m=extra_mime_types,"
    "p=listening_ports,r=document_root,s=ssl_certificate,t=num_threads,u=run_as_user,"
    "w=url_rewrite_patterns";

const cfg_option* option_table(const std::string& entries) {
  static std::map<std::string, std::vector<cfg_option>> tables;
  auto [it, fresh] = tables.try_emplace(entries);
  if (fresh) {
    if (!entries.empty())
      for (const std::string& entry : split(entries, ',')) {
        std::size_t eq = entry.find('=');
        it->second.push_back({kept(entry.substr(0, eq)),
                              kept(eq == std::string::npos ? "" : entry.substr(eq + 1)), nullptr});
      }
    it->second.push_back({nullptr, nullptr, nullptr});
  }
  return it->second.data();
}

bool option_is_null(const char* name) {
  std::optional<std::string> names = knob("FAKE_MG_OPTION_NULL");
  if (!names) return false;
  if (*names == "*") return true;
  std::vector<std::string> list = split(*names, ',');
  return std::find(list.begin(), list.end(), std::string(name)) != list.end();
}

long next_write_result(std::size_t len) {
  static std::size_t calls = 0;
  std::optional<std::string> results = knob("FAKE_MG_WRITE_RESULT");
  std::size_t call = calls++;
  if (!results) return static_cast<long>(len);
  std::vector<std::string> list = split(*results, ',');
  return std::strtol(list[std::min(call, list.size() - 1)].c_str(), nullptr, 10);
}

int fake_context_object;

}  // namespace

extern "C" {

struct mg_context* mg_start(mg_callback_t callback, void* user_data, const char** options) {
  std::vector<std::string> texts;
  for (const char** o = options; o != nullptr && *o != nullptr; ++o) texts.push_back(quoted(*o));
  // A null array is told apart from an array that holds only the closing null pointer.
  const std::string count = options == nullptr ? "null" : std::to_string(texts.size());
  std::string line = "mg_start callback=" + address(reinterpret_cast<void*>(callback)) +
                     " user_data=" + address(user_data) + " options=" + count;
  for (const std::string& t : texts) line += " " + t;
  log_call(line);
  if (knob_number("FAKE_MG_START_NULL", 0) == 1) return nullptr;
  return reinterpret_cast<struct mg_context*>(&fake_context_object);
}

void mg_stop(struct mg_context* ctx) { log_call("mg_stop ctx=" + address(ctx)); }

const char* mg_get_option(const struct mg_context* ctx, const char* name) {
  log_call("mg_get_option ctx=" + address(ctx) + " name=" + quoted(name));
  if (option_is_null(name)) return nullptr;
  return kept(std::string("value:") + name);
}

const struct cfg_option* mg_get_valid_option_names(void) {
  log_call("mg_get_valid_option_names");
  std::string entries = knob("FAKE_MG_OPTION_TABLE").value_or(REAL_OPTIONS);
  if (entries == "null") return nullptr;
  return option_table(entries);
}

int mg_modify_passwords_file(const char* file, const char* domain, const char* user,
                             const char* password) {
  log_call("mg_modify_passwords_file file=" + quoted(file) + " domain=" + quoted(domain) +
           " user=" + quoted(user) + " password=" + quoted(password));
  return static_cast<int>(knob_number("FAKE_MG_PASSWORDS_RESULT", 1));
}

int mg_write(struct mg_connection* conn, const void* buf, size_t len) {
  log_call("mg_write conn=" + address(conn) + " len=" + std::to_string(len) +
           " data=" + quoted(std::string_view(static_cast<const char*>(buf), len)));
  return static_cast<int>(next_write_result(len));
}

#ifndef FAKE_MG_WITHOUT_SEND_FILE
void mg_send_file(struct mg_connection* conn, const char* path) {
  log_call("mg_send_file conn=" + address(conn) + " path=" + quoted(path));
}
#endif

int mg_read(struct mg_connection* conn, void* buf, size_t len) {
  log_call("mg_read conn=" + address(conn) + " buf=" + address(buf) +
           " len=" + std::to_string(len));
  std::size_t copied =
      fill(static_cast<char*>(buf), len, bytes_knob("FAKE_MG_READ_BYTES").value_or(""));
  return static_cast<int>(knob_number("FAKE_MG_READ_RESULT", static_cast<long>(copied)));
}

const char* mg_get_header(const struct mg_connection* conn, const char* name) {
  log_call("mg_get_header conn=" + address(conn) + " name=" + quoted(name));
  std::optional<std::string> value = bytes_knob("FAKE_MG_HEADER");
  return value ? kept(*value) : nullptr;
}

int mg_get_var(const char* data, size_t data_len, const char* var_name, char* buf, size_t buf_len) {
  log_call("mg_get_var data=" + quoted(std::string_view(data, data_len)) +
           " data_len=" + std::to_string(data_len) + " name=" + quoted(var_name) + " buf_len=" +
           std::to_string(buf_len) + " buf_zeroed=" + (all_zero(buf, buf_len) ? "1" : "0"));
  long result;
  if (std::optional<std::string> bytes = bytes_knob("FAKE_MG_GET_VAR_BYTES")) {
    result = static_cast<long>(fill(buf, buf_len, *bytes));
  } else if (std::optional<std::string> found =
                 form_value(std::string_view(data, data_len), var_name);
             found && buf_len > 0) {
    std::size_t n = fill(buf, buf_len - 1, *found);
    buf[n] = '\0';
    result = static_cast<long>(n);
  } else {
    if (buf_len > 0) buf[0] = '\0';
    result = -1;
  }
  return static_cast<int>(knob_number("FAKE_MG_GET_VAR_RESULT", result));
}

int mg_get_cookie(const struct mg_connection* conn, const char* cookie_name, char* buf,
                  size_t buf_len) {
  log_call("mg_get_cookie conn=" + address(conn) + " name=" + quoted(cookie_name) + " buf_len=" +
           std::to_string(buf_len) + " buf_zeroed=" + (all_zero(buf, buf_len) ? "1" : "0"));
  std::optional<std::string> bytes = bytes_knob("FAKE_MG_COOKIE_BYTES");
  long written = bytes ? static_cast<long>(fill(buf, buf_len, *bytes)) : -1;
  return static_cast<int>(knob_number("FAKE_MG_COOKIE_RESULT", written));
}

#ifndef FAKE_MG_WITHOUT_VERSION
const char* mg_version(void) {
  log_call("mg_version");
  std::string text = knob("FAKE_MG_VERSION").value_or("fake 1.0");
  return text == "null" ? nullptr : kept(text);
}
#endif

}  // extern "C"
