// engine.cpp - the one file that talks to CivetWeb: start and stop, the engine's callbacks,
// the request facts, and CivetWeb's own functions whose names our library also exports.
#include "engine.hpp"

#include <civetweb.h>
#include <dlfcn.h>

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
  decltype(&::mg_modify_passwords_file) modify_passwords_file;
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
  BIND(modify_passwords_file);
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
  return 0;
}

// Registered for "/", so it sees every request; the engine calls it after its access and
// authentication checks. A request the callback leaves goes to our CGI path; 0 lets the engine
// serve the request itself.
int on_request(mg_connection* conn, void* cbdata) {
  const int answered =
      deliver(static_cast<server*>(cbdata)->owner, event::request, conn, 0, nullptr);
  return answered ? answered : cgi::serve(conn);
}

// The engine sends its own error page when this returns 1.
int on_http_error(mg_connection* conn, int status, const char* /*message*/) {
  return deliver(server_of(conn).owner, event::http_error, conn, status, nullptr) ? 0 : 1;
}

int on_log_message(const mg_connection* conn, const char* message) {
  return deliver(server_of(conn).owner, event::log, const_cast<mg_connection*>(conn), 0, message);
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
    reason = message.data();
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

int modify_passwords_file(const char* file, const char* domain, const char* user,
                          const char* password) {
  return civetweb().modify_passwords_file(file, domain, user, password);
}

const char* version() { return civetweb().version(); }

}  // namespace engine
