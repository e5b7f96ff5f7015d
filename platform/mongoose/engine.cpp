// engine.cpp - the one file that talks to CivetWeb: start and stop, the engine's callbacks,
// the request facts, and CivetWeb's own functions whose names our library also exports.
#include "engine.hpp"

#include <civetweb.h>
#include <dlfcn.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "cgi.hpp"

namespace engine {
namespace {

// CivetWeb's functions that share a name with one of ours. A plain call of such a name here
// would bind to our own export, so they are looked up on CivetWeb's handle, which searches
// CivetWeb first. The handle is never closed.
struct civetweb_table {
  decltype(&::mg_write) write;
  decltype(&::mg_read) read;
  decltype(&::mg_send_file) send_file;
  decltype(&::mg_get_header) get_header;
  decltype(&::mg_get_var) get_var;
  decltype(&::mg_get_cookie) get_cookie;
  decltype(&::mg_get_option) get_option;
  decltype(&::mg_stop) stop;
  decltype(&::mg_version) version;
};

void* engine_symbol(void* handle, const char* name) {
  void* found = handle ? dlsym(handle, name) : nullptr;
  if (!found) {
    std::fprintf(stderr, "libmongoose: CivetWeb does not provide %s\n", name);
    std::abort();
  }
  return found;
}

civetweb_table load_table() {
  void* handle = dlopen("libcivetweb.so.1", RTLD_NOW | RTLD_LOCAL);
  civetweb_table t{};
#define BIND(field) \
  t.field = reinterpret_cast<decltype(t.field)>(engine_symbol(handle, "mg_" #field))
  BIND(write);
  BIND(read);
  BIND(send_file);
  BIND(get_header);
  BIND(get_var);
  BIND(get_cookie);
  BIND(get_option);
  BIND(stop);
  BIND(version);
#undef BIND
  return t;
}

const civetweb_table& civetweb() {
  static const civetweb_table table = load_table();
  return table;
}

server& server_of(const mg_connection* conn) {
  return *static_cast<server*>(mg_get_user_data(mg_get_context(conn)));
}

// Every request passes here first. It answers nothing; it only holds the request back until
// mg_start has put the request handler in place.
int on_begin_request(mg_connection* conn) {
  server_of(conn).ready.wait(false);
  reply_done(conn);
  return 0;
}

// Registered for "/", so it sees every request; the engine calls it after its access and
// authentication checks. A request the callback leaves goes to our CGI path; 0 lets the engine
// serve the request itself.
int on_request(mg_connection* conn, void* cbdata) {
  const server& srv = *static_cast<server*>(cbdata);
  const int answered = deliver(srv.owner, event::request, conn, 0, nullptr);
  return answered ? answered : cgi::serve(conn, srv.cgi_timeout_ms);
}

// Every error reply is the callback's or the library's: the engine's own page is never sent.
int on_http_error(mg_connection* conn, int status, const char* message) {
  deliver(server_of(conn).owner, event::http_error, conn, status, message);
  return 0;
}

// While the engine starts, its log lines only restate why the start failed: the first is kept
// as the reason mg_start reports, and none reaches the callback.
int on_log_message(const mg_connection* conn, const char* message) {
  server& srv = server_of(conn);
  if (!srv.ready.load()) {
    std::scoped_lock hold(srv.start_lock);
    if (srv.start_message.empty() && message) srv.start_message = message;
    return 1;
  }
  return deliver(srv.owner, event::log, const_cast<mg_connection*>(conn), 0, message);
}

void on_connection_close(const mg_connection* conn) {
  reply_done(const_cast<mg_connection*>(conn));
}

void on_end_request(const mg_connection* conn, int status) {
  deliver(server_of(conn).owner, event::complete, const_cast<mg_connection*>(conn), status,
          nullptr);
}

int on_init_ssl(void* ssl_context, void* user_data) {
  return deliver(static_cast<server*>(user_data)->owner, event::init_ssl, ssl_context, 0, nullptr);
}

mg_callbacks make_callbacks() {
  mg_callbacks callbacks{};
  callbacks.begin_request = on_begin_request;
  callbacks.http_error = on_http_error;
  callbacks.log_message = on_log_message;
  callbacks.end_request = on_end_request;
  callbacks.connection_close = on_connection_close;
  callbacks.init_ssl = on_init_ssl;
  return callbacks;
}

}  // namespace

void* start(server& srv, const std::vector<std::string>& options, std::string& reason) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { mg_init_library(0); });
  static const mg_callbacks callbacks = make_callbacks();

  std::vector<const char*> texts;
  for (const std::string& text : options) texts.push_back(text.c_str());
  texts.push_back(nullptr);

  std::vector<char> message(256, '\0');
  mg_error_data error{};
  error.text = message.data();
  error.text_buffer_size = message.size();
  mg_init_data init{};
  init.callbacks = &callbacks;
  init.user_data = &srv;
  init.configuration_options = texts.data();

  mg_context* ctx = mg_start2(&init, &error);
  if (!ctx) {
    std::scoped_lock hold(srv.start_lock);
    reason = srv.start_message.empty() ? message.data() : srv.start_message;
    return nullptr;
  }
  srv.ctx = ctx;
  mg_set_request_handler(ctx, "/", on_request, &srv);
  srv.ready.store(true);
  srv.ready.notify_all();
  return ctx;
}

void stop(void* ctx) { civetweb().stop(static_cast<mg_context*>(ctx)); }

std::vector<int> bound_ports(void* ctx) {
  std::vector<mg_server_port> ports(64);
  const int count = mg_get_server_ports(static_cast<mg_context*>(ctx),
                                        static_cast<int>(ports.size()), ports.data());
  std::vector<int> numbers;
  for (int i = 0; i < count; ++i) numbers.push_back(ports[static_cast<std::size_t>(i)].port);
  return numbers;
}

facts read_facts(void* conn) {
  facts f;
  const mg_request_info* info = mg_get_request_info(static_cast<mg_connection*>(conn));
  if (!info) return f;
  f.method = info->request_method;
  f.uri = info->local_uri ? info->local_uri : info->request_uri;
  f.version = info->http_version;
  f.query = info->query_string;
  f.remote_user = info->remote_user;
  f.remote_addr = info->remote_addr;
  f.remote_port = info->remote_port;
  f.is_ssl = info->is_ssl;
  const int count = info->num_headers < MAX_HEADERS ? info->num_headers : MAX_HEADERS;
  for (int i = 0; i < count; ++i) {
    if (!info->http_headers[i].name || !info->http_headers[i].value) continue;
    f.names[f.num_headers] = info->http_headers[i].name;
    f.values[f.num_headers] = info->http_headers[i].value;
    ++f.num_headers;
  }
  return f;
}

std::vector<const char*> header_values(void* conn, const char* name) {
  std::vector<const char*> values;
  const mg_request_info* info = mg_get_request_info(static_cast<mg_connection*>(conn));
  if (!info || !name) return values;
  for (int i = 0; i < info->num_headers && i < MG_MAX_HEADERS; ++i) {
    const mg_header& h = info->http_headers[i];
    if (h.name && h.value && strcasecmp(h.name, name) == 0) values.push_back(h.value);
  }
  return values;
}

const char* status_text(void* conn, int status) {
  const char* text = mg_get_response_code_text(static_cast<mg_connection*>(conn), status);
  return text ? text : "";
}

void md5_hex(char* out, const char* a, const char* b, const char* c) {
  mg_md5(out, a, ":", b, ":", c, nullptr);
}

int write(void* conn, const void* buf, std::size_t len) {
  return civetweb().write(static_cast<mg_connection*>(conn), buf, len);
}

int read(void* conn, void* buf, std::size_t len) {
  return civetweb().read(static_cast<mg_connection*>(conn), buf, len);
}

void send_file(void* conn, const char* path) {
  civetweb().send_file(static_cast<mg_connection*>(conn), path);
}

const char* get_header(const void* conn, const char* name) {
  return civetweb().get_header(static_cast<const mg_connection*>(conn), name);
}

int get_var(const char* data, std::size_t len, const char* name, char* buf, std::size_t size) {
  return civetweb().get_var(data, len, name, buf, size);
}

int get_cookie(const char* header, const char* name, char* buf, std::size_t size) {
  return civetweb().get_cookie(header, name, buf, size);
}

const char* get_option(const void* ctx, const char* name) {
  return civetweb().get_option(static_cast<const mg_context*>(ctx), name);
}

const char* version() { return civetweb().version(); }

}  // namespace engine
