// request.cpp - the request-information record at a connection address as a key/value list of
// copies, its header slots as a header list, and lookup by key.
#include <algorithm>
#include <cstdint>
#include <string>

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
  const auto text = [](const char* p) { return value(detail::text_at(p)); };
  const auto number = [](std::int64_t n) { return value(n); };
  list = {
      {"user_data",
       number(static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(r.user_data)))},
      {"request_method", text(r.request_method)},
      {"uri", text(r.uri)},
      {"http_version", text(r.http_version)},
      {"query_string", text(r.query_string)},
      {"remote_user", text(r.remote_user)},
      {"log_message", text(r.log_message)},
      {"remote_ip", number(r.remote_ip)},
      {"remote_ip_addr", value(clib::long_to_ipaddr(r.remote_ip))},
      {"remote_port", number(r.remote_port)},
      {"status_code", number(r.status_code)},
      {"is_ssl", number(r.is_ssl)},
      {"num_headers", number(r.num_headers)},
  };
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
