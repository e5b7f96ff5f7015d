// connection.cpp - the connection record handed to callbacks, the events, and the functions
// that work on a connection or on request data.
#include <arpa/inet.h>

#include <cstring>
#include <string_view>

#include "library.hpp"

namespace {

// The record of the request this thread is serving. CivetWeb calls mg_write, mg_read and
// mg_get_header internally, and those calls reach our exports of the same names; a connection
// argument is ours only when it is this very record while a callback runs, and anything else
// goes to CivetWeb unchanged, never looked into.
struct serving {
  mg_connection record;
  int depth;   // callbacks running on this thread for the record
  bool wrote;  // the reply's first bytes have been seen
  int status;  // status of the reply's first line, 0 while unknown
};
constinit thread_local serving current{};

bool is_ours(const mg_connection* conn) { return current.depth > 0 && conn == &current.record; }

void* engine_of(const mg_connection* conn) {
  return is_ours(conn) ? current.record.engine : const_cast<mg_connection*>(conn);
}

// IPv4 number of the client address, first part most significant; 0 for other addresses.
unsigned int ipv4_number(const char* text) {
  if (!text) return 0;
  constexpr std::string_view mapped = "::ffff:";
  if (std::strncmp(text, mapped.data(), mapped.size()) == 0) text += mapped.size();
  in_addr address{};
  if (inet_pton(AF_INET, text, &address) != 1) return 0;
  return ntohl(address.s_addr);
}

void fill_record(mg_connection& record, void* engine_conn, void* user_data) {
  const engine::facts f = engine::read_facts(engine_conn);
  mg_request_info& info = record.info;
  info = mg_request_info{};
  info.user_data = user_data;
  info.request_method = const_cast<char*>(f.method);
  info.uri = const_cast<char*>(f.uri);
  info.http_version = const_cast<char*>(f.version);
  info.query_string = const_cast<char*>(f.query);
  info.remote_user = const_cast<char*>(f.remote_user);
  info.remote_ip = ipv4_number(f.remote_addr);
  info.remote_port = f.remote_port;
  info.is_ssl = f.is_ssl;
  info.num_headers = f.num_headers;
  for (int i = 0; i < f.num_headers; ++i) {
    info.http_headers[i].header_name = const_cast<char*>(f.names[i]);
    info.http_headers[i].header_value = const_cast<char*>(f.values[i]);
  }
  record.engine = engine_conn;
}

mg_event event_code(engine::event what) {
  switch (what) {
    case engine::event::request: return MG_NEW_REQUEST;
    case engine::event::http_error: return MG_HTTP_ERROR;
    case engine::event::log: return MG_EVENT_LOG;
    case engine::event::init_ssl: return MG_INIT_SSL;
    case engine::event::complete: return MG_REQUEST_COMPLETE;
  }
  return MG_EVENT_LOG;
}

// The TLS set-up has no connection: the callback gets the engine's TLS context in its place.
bool init_ssl(mg_context& ctx, void* ssl_context) {
  mg_request_info info{};
  info.user_data = ctx.user_data;
  return ctx.callback(MG_INIT_SSL, static_cast<mg_connection*>(ssl_context), &info) != nullptr;
}

// Runs the callback with the record set up for it. An event that arrives while a callback is
// already serving the same connection on this thread (an error reply caused by mg_send_file,
// a log line) shares that record, so texts the outer callback holds stay valid.
int run_callback(mg_context& ctx, engine::event what, void* conn, int status, const char* message) {
  const serving saved = current;
  const bool nested = current.depth > 0 && current.record.engine == conn;
  if (!nested) {
    fill_record(current.record, conn, ctx.user_data);
    current.wrote = false;
    current.status = 0;
  }
  current.record.info.status_code = status;
  current.record.info.log_message = const_cast<char*>(message);
  ++current.depth;
  void* answer = ctx.callback(event_code(what), &current.record, &current.record.info);
  const int reply_status = current.status;
  current = saved;
  if (what == engine::event::request && answer) return reply_status > 0 ? reply_status : 1;
  return answer != nullptr ? 1 : 0;
}

// The status of a reply from its first line ("HTTP/1.1 200 OK"), 0 when it has none.
int status_of(const void* buf, std::size_t len) {
  const std::string_view line(static_cast<const char*>(buf), len);
  if (line.size() < 12 || line.substr(0, 5) != "HTTP/") return 0;
  const std::size_t blank = line.find(' ');
  if (blank == std::string_view::npos || blank + 4 > line.size()) return 0;
  int status = 0;
  for (std::size_t i = blank + 1; i < blank + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    status = status * 10 + (line[i] - '0');
  }
  return status;
}

// One result for a value that does not fit, and no part of it left behind: a caller that
// ignores the result must not take the cut-off start for the value.
int settled(int result, char* buf, std::size_t buf_len) {
  if (result >= -1) return result;
  if (buf && buf_len > 0) std::memset(buf, 0, buf_len);
  return -2;
}

}  // namespace

namespace engine {

int deliver(void* owner, event what, void* conn, int status, const char* message) {
  mg_context& ctx = *static_cast<mg_context*>(owner);
  if (!ctx.callback) return 0;
  if (what == event::init_ssl) return init_ssl(ctx, conn) ? 1 : 0;
  return run_callback(ctx, what, conn, status, message);
}

}  // namespace engine

MG_EXPORT int mg_write(mg_connection* conn, const void* buf, std::size_t len) {
  if (is_ours(conn) && !current.wrote) {
    current.wrote = true;
    current.status = status_of(buf, len);
  }
  return engine::write(engine_of(conn), buf, len);
}

MG_EXPORT void mg_send_file(mg_connection* conn, const char* path) {
  if (is_ours(conn)) current.wrote = true;
  engine::send_file(engine_of(conn), path);
}

MG_EXPORT int mg_read(mg_connection* conn, void* buf, std::size_t len) {
  return engine::read(engine_of(conn), buf, len);
}

MG_EXPORT const char* mg_get_header(const mg_connection* conn, const char* name) {
  return engine::get_header(engine_of(conn), name);
}

MG_EXPORT int mg_get_var(const char* data, std::size_t data_len, const char* name, char* buf,
                         std::size_t buf_len) {
  return settled(engine::get_var(data, data_len, name, buf, buf_len), buf, buf_len);
}

MG_EXPORT int mg_get_cookie(const mg_connection* conn, const char* name, char* buf,
                            std::size_t buf_len) {
  // CivetWeb's own function of this name takes the Cookie header's text, not a connection.
  if (!is_ours(conn))
    return engine::get_cookie(reinterpret_cast<const char*>(conn), name, buf, buf_len);
  const char* cookies = engine::get_header(current.record.engine, "Cookie");
  return settled(engine::get_cookie(cookies, name, buf, buf_len), buf, buf_len);
}
