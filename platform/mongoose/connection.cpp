// connection.cpp - the connection record handed to callbacks, the events, and the functions
// that work on a connection or on request data.
#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library.hpp"

namespace {

// The record of the request this thread is serving. CivetWeb calls mg_write, mg_read and
// mg_get_header internally, and those calls reach our exports of the same names; a connection
// argument is ours only when it is this very record while a callback runs, and anything else
// goes to CivetWeb unchanged, never looked into.
struct serving {
  mg_connection record;
  int depth;    // callbacks running on this thread for the record
  bool wrote;   // the reply's first bytes have been seen
  bool raw;     // the callback wrote its reply itself: the engine cannot tell where it ends
  bool broken;  // a write failed or made no progress in time: the rest of the reply is dropped
  int status;   // status of the reply's first line, 0 while unknown
};
constinit thread_local serving current{};

// Reply bytes of the callback not yet handed to the engine. Small writes wait here for the
// next one, so that a header block and its page leave in one send; they leave at the latest
// when the callback returns, or before the engine itself touches the connection.
thread_local std::vector<char> pending;
constexpr std::size_t GATHER_LIMIT = 16 * 1024;

// The engine connection whose reply ended in a way the engine cannot frame (or an error
// reply): the engine asks for the request's Connection header when it decides whether to keep
// the connection, and for this one it hears "close". Cleared when the connection closes.
constinit thread_local const void* closing = nullptr;

bool is_ours(const mg_connection* conn) { return current.depth > 0 && conn == &current.record; }

void* engine_of(const mg_connection* conn) {
  return is_ours(conn) ? current.record.engine : const_cast<mg_connection*>(conn);
}

int as_result(std::size_t len) { return static_cast<int>(std::min<std::size_t>(len, INT_MAX)); }

// Hands bytes to the engine. A short count means the peer has gone or took nothing within the
// engine's request_timeout_ms; the rest of the reply is then dropped and the connection closed.
int send_now(const char* bytes, std::size_t len) {
  const int sent = engine::write(current.record.engine, bytes, len);
  if (sent < 0 || static_cast<std::size_t>(sent) != len) {
    current.broken = true;
    return sent <= 0 ? sent : -1;
  }
  return sent;
}

bool flush_pending() {
  if (pending.empty()) return !current.broken;
  const bool sent = send_now(pending.data(), pending.size()) >= 0;
  pending.clear();  // the capacity stays for the thread's next reply
  return sent;
}

int gather_write(const char* bytes, std::size_t len) {
  if (current.broken) return -1;
  if (pending.size() + len <= GATHER_LIMIT) {
    pending.insert(pending.end(), bytes, bytes + len);
    return as_result(len);
  }
  // Too much to hold: what waits goes out together with the start of the new bytes.
  std::size_t taken = 0;
  if (!pending.empty()) {
    taken = std::min(len, GATHER_LIMIT - pending.size());
    pending.insert(pending.end(), bytes, bytes + taken);
    if (!flush_pending()) return -1;
  }
  if (taken < len) {
    const int sent = send_now(bytes + taken, len - taken);
    if (sent < 0 || current.broken) return sent < 0 ? sent : -1;
  }
  return as_result(len);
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

// After the callback: the gathered bytes go out, and a reply that the engine cannot frame
// (written by the callback, cut short, or answered without a byte) ends its connection.
void finish_reply(void* conn, engine::event what, bool answered) {
  flush_pending();
  const bool answered_empty = answered && !current.wrote &&
                              (what == engine::event::request || what == engine::event::http_error);
  if (current.raw || current.broken || answered_empty) closing = conn;
}

// Runs the callback with the record set up for it. An event that arrives while a callback is
// already serving the same connection on this thread (an error reply caused by mg_send_file,
// a log line) shares that record, so texts the outer callback holds stay valid.
int run_callback(mg_context& ctx, engine::event what, void* conn, int status, const char* message) {
  const serving saved = current;
  const bool nested = current.depth > 0 && current.record.engine == conn;
  if (!nested) {
    fill_record(current.record, conn, ctx.user_data);
    current.wrote = current.raw = current.broken = false;
    current.status = 0;
    pending.clear();
  }
  current.record.info.status_code = status;
  current.record.info.log_message =
      what == engine::event::log ? const_cast<char*>(message) : nullptr;
  ++current.depth;
  void* answer = ctx.callback(event_code(what), &current.record, &current.record.info);
  if (!nested) finish_reply(conn, what, answer != nullptr);
  const int reply_status = current.status;
  if (nested) {
    // The outer callback's reply goes on: keep what this one did to it.
    --current.depth;
    current.record.info.status_code = saved.record.info.status_code;
    current.record.info.log_message = saved.record.info.log_message;
  } else {
    current = saved;
  }
  if (what == engine::event::request && answer) return reply_status > 0 ? reply_status : 1;
  return answer != nullptr ? 1 : 0;
}

// The engine's error page, written here because the engine's own copies the request's HTTP
// version text into its status line: no byte of the request goes into the status line or a
// header. Same headers and body as the engine's, and the connection closes after it.
void send_error_reply(void* conn, int status, const char* message) {
  const engine::facts f = engine::read_facts(conn);
  const char* version = f.version && std::strcmp(f.version, "1.1") == 0 ? "1.1" : "1.0";
  char date[64] = "";
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  if (gmtime_r(&now, &utc)) std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  const std::string code = std::to_string(status);
  const std::string reason = engine::status_text(conn, status);
  const std::string reply =
      std::string("HTTP/") + version + " " + code + " " + reason +
      "\r\nCache-Control: no-cache, no-store, must-revalidate, private, max-age=0\r\n"
      "Expires: 0\r\nPragma: no-cache\r\nContent-Type: text/plain; charset=utf-8\r\nDate: " +
      date + "\r\nConnection: close\r\n\r\nError " + code + ": " + reason + "\n" +
      (message ? message : "");
  engine::write(conn, reply.data(), reply.size());
  closing = conn;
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

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// The value of the first cookie of exactly that name in one Cookie header ("a=1; b=2", also
// without the blank after ';'); a pair without '=' names no cookie.
std::optional<std::string_view> find_cookie(std::string_view header, std::string_view name) {
  for (;;) {
    const std::size_t semicolon = header.find(';');
    const std::string_view pair = header.substr(0, semicolon);
    const std::size_t equals = pair.find('=');
    if (equals != std::string_view::npos && trimmed(pair.substr(0, equals)) == name)
      return trimmed(pair.substr(equals + 1));
    if (semicolon == std::string_view::npos) return std::nullopt;
    header.remove_prefix(semicolon + 1);
  }
}

// The cookie over every Cookie header of the request, the first match winning.
int lookup_cookie(void* engine_conn, const char* name, char* buf, std::size_t buf_len) {
  if (!buf || buf_len == 0) return -2;
  buf[0] = '\0';
  if (!name) return -1;
  for (const char* header : engine::header_values(engine_conn, "Cookie")) {
    const auto value = find_cookie(header, name);
    if (!value) continue;
    if (value->size() >= buf_len) return settled(-2, buf, buf_len);
    std::memcpy(buf, value->data(), value->size());
    buf[value->size()] = '\0';
    return as_result(value->size());
  }
  return -1;
}

}  // namespace

namespace engine {

int deliver(void* owner, event what, void* conn, int status, const char* message) {
  mg_context& ctx = *static_cast<mg_context*>(owner);
  if (what == event::init_ssl) return ctx.callback && init_ssl(ctx, conn) ? 1 : 0;
  const int answered = ctx.callback ? run_callback(ctx, what, conn, status, message) : 0;
  if (what != event::http_error || answered) return answered;
  send_error_reply(conn, status, message);
  return 1;
}

void reply_done(void* conn) {
  if (closing == conn) closing = nullptr;
}

}  // namespace engine

MG_EXPORT int mg_write(mg_connection* conn, const void* buf, std::size_t len) {
  if (!is_ours(conn)) {
    // The engine writes on the connection whose reply we hold: ours goes first.
    if (current.depth > 0 && conn == current.record.engine) flush_pending();
    return engine::write(conn, buf, len);
  }
  if (!current.wrote) {
    current.wrote = true;
    current.status = status_of(buf, len);
  }
  current.raw = true;
  return gather_write(static_cast<const char*>(buf), len);
}

MG_EXPORT void mg_send_file(mg_connection* conn, const char* path) {
  if (is_ours(conn)) {
    current.wrote = true;
    flush_pending();
  }
  engine::send_file(engine_of(conn), path);
}

MG_EXPORT int mg_read(mg_connection* conn, void* buf, std::size_t len) {
  // A client may wait for the start of the reply before it sends the rest of its body.
  if (is_ours(conn)) flush_pending();
  return engine::read(engine_of(conn), buf, len);
}

MG_EXPORT const char* mg_get_header(const mg_connection* conn, const char* name) {
  if (conn == closing && name && strcasecmp(name, "Connection") == 0) return "close";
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
  return lookup_cookie(current.record.engine, name, buf, buf_len);
}
