// request.cpp - the request-information record at a connection address as a key/value list of
// copies, its header slots as a header list, and lookup by key.
#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <variant>

#include "libmongoose/libmongoose.hpp"
#include "mongoose.h"
#include "text.hpp"

namespace mg {
namespace {

const mg_request_info* record_at(const void* conn) {
  return static_cast<const mg_request_info*>(conn);
}

// The record's count is the library's to keep within its slots; a count beyond them would read
// past the record, so it reads the slots there are.
int used_slots(const mg_request_info& record) {
  return std::clamp(record.num_headers, 0, MG_MAX_HEADERS);
}

// Deep equality of a text key with a value: the same bytes for a text; a number is never a text;
// a list equals a text only when both are empty, since a text's elements are numbers and a
// header list's elements are pairs.
bool key_equals(const std::string& key, const value& wanted) {
  if (const auto* text = std::get_if<std::string>(&wanted)) return *text == key;
  if (const auto* list = std::get_if<header_list>(&wanted)) return list->empty() && key.empty();
  return false;
}

template <class List>
value first_match(const List& list, const value& key, const value& fallback) {
  for (const auto& [name, found] : list)
    if (key_equals(name, key)) return value(found);
  return fallback;
}

}  // namespace

header_list parse_headers(const void* conn) {
  header_list headers;
  if (conn == nullptr) return headers;
  const mg_request_info& record = *record_at(conn);
  const int count = used_slots(record);
  headers.reserve(static_cast<std::size_t>(count));
  for (int slot = 0; slot < count; ++slot) {
    const mg_header& header = record.http_headers[slot];
    headers.emplace_back(detail::text_at(header.header_name), detail::text_at(header.header_value));
  }
  return headers;
}

kv_list parse_request(const void* conn, int with_headers) {
  kv_list list;
  if (conn == nullptr) return list;
  const mg_request_info& r = *record_at(conn);
  // Each pair is built in place in a list sized once: no pair is copied.
  list.reserve(14);
  const auto text = [&list](const char* key, const char* p) {
    list.emplace_back(
        std::piecewise_construct, std::forward_as_tuple(key),
        std::forward_as_tuple(std::in_place_type<std::string>, p == nullptr ? "" : p));
  };
  const auto number = [&list](const char* key, std::int64_t n) {
    list.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                      std::forward_as_tuple(std::in_place_type<std::int64_t>, n));
  };
  number("user_data", static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(r.user_data)));
  text("request_method", r.request_method);
  text("uri", r.uri);
  text("http_version", r.http_version);
  text("query_string", r.query_string);
  text("remote_user", r.remote_user);
  text("log_message", r.log_message);
  number("remote_ip", r.remote_ip);
  list.emplace_back(std::piecewise_construct, std::forward_as_tuple("remote_ip_addr"),
                    std::forward_as_tuple(clib::long_to_ipaddr(r.remote_ip)));
  number("remote_port", r.remote_port);
  number("status_code", r.status_code);
  number("is_ssl", r.is_ssl);
  number("num_headers", r.num_headers);
  if (with_headers != 0) list.emplace_back("http_headers", parse_headers(conn));
  return list;
}

value kvget(const kv_list& list, const value& key, const value& fallback) {
  return first_match(list, key, fallback);
}

value kvget(const header_list& list, const value& key, const value& fallback) {
  return first_match(list, key, fallback);
}

}  // namespace mg
