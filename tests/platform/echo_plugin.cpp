// echo_plugin.cpp - a plug-in for the host tests: it opens ./lib/libmongoose.so as the real
// plug-in does and answers with what it sees of the request, one probe per URI below /echo.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mongoose.h"

// Answers requests with plain text that shows what the library hands to a plug-in. `echo` picks a
// probe by the exact URI; most probes return a string that `reply` sends after a fixed head, while
// the large reply and the file are written straight to the connection. Library calls go through
// one table of function pointers, filled by dlopen and dlsym on first use, so ./lib has to be
// reachable from the working directory at that moment.
#define ECHO_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The pointer types are taken from the declarations in mongoose.h, so calls through the table are
// type-checked although the symbols are looked up at run time.
struct library {
  void* handle;
  decltype(&mg_write) write;
  decltype(&mg_read) read;
  decltype(&mg_send_file) send_file;
  decltype(&mg_get_header) get_header;
  decltype(&mg_get_var) get_var;
  decltype(&mg_get_cookie) get_cookie;
};

library open_library() {
  library l{};
  l.handle = dlopen("./lib/libmongoose.so", RTLD_LAZY | RTLD_GLOBAL);
  // Ends the whole host process with status 3, as no probe can work without the library.
  if (!l.handle) {
    std::fprintf(stderr, "echo: %s\n", dlerror());
    std::exit(3);
  }
// Joins the member name to the prefix: `BIND(write)` stores the address of "mg_write" in
// `l.write`. A member therefore has to be named like its function without "mg_".
#define BIND(f) l.f = reinterpret_cast<decltype(l.f)>(dlsym(l.handle, "mg_" #f))
  BIND(write);
  BIND(read);
  BIND(send_file);
  BIND(get_header);
  BIND(get_var);
  BIND(get_cookie);
#undef BIND
  return l;
}

// The local static is set up once, even when several server threads make their first request
// together.
const library& lib() {
  static const library l = open_library();
  return l;
}

// Building a std::string from a null pointer is undefined, so null gets a visible text of its own.
std::string text(const char* s) { return s ? s : "(null)"; }

std::string record_dump(mg_connection* conn) {
  const auto* info = reinterpret_cast<const mg_request_info*>(conn);
  std::string out =
      "method=" + text(info->request_method) + "\nuri=" + text(info->uri) +
      "\nversion=" + text(info->http_version) + "\nquery=" + text(info->query_string) +
      "\nremote_user=" + text(info->remote_user) + "\nlog_message=" + text(info->log_message) +
      "\nremote_ip=" + std::to_string(info->remote_ip) +
      "\nremote_port=" + std::to_string(info->remote_port) +
      "\nstatus_code=" + std::to_string(info->status_code) +
      "\nis_ssl=" + std::to_string(info->is_ssl) +
      "\nnum_headers=" + std::to_string(info->num_headers) + "\n";
  for (int i = 0; i < info->num_headers; ++i)
    out += std::string(info->http_headers[i].header_name) + ": " +
           info->http_headers[i].header_value + "\n";
  out += "X-Probe=" + text(lib().get_header(conn, "x-probe")) + "\n";
  out += "X-Absent=" + text(lib().get_header(conn, "X-Absent")) + "\n";
  return out;
}

// The variable v of the query into an 8-byte buffer followed by guard bytes.
std::string var_probe(mg_connection* conn) {
  const char* query = reinterpret_cast<const mg_request_info*>(conn)->query_string;
  char buf[16];
  std::memset(buf, 'Z', sizeof buf);
  const int n = lib().get_var(query, query ? std::strlen(query) : 0, "v", buf, 8);
  const bool guard = std::string(buf + 8, 8) == "ZZZZZZZZ";
  return std::to_string(n) + " [" + std::string(buf, strnlen(buf, 8)) +
         "] guard=" + (guard ? "intact" : "overwritten") + "\n";
}

std::string cookie_probe(mg_connection* conn) {
  const char* query = reinterpret_cast<const mg_request_info*>(conn)->query_string;
  char buf[16];
  std::memset(buf, 'Z', sizeof buf);
  // The whole query is the cookie's name: /echo/cookie?b asks for "b".
  const int n = lib().get_cookie(conn, query ? query : "", buf, 8);
  return std::to_string(n) + " [" + std::string(buf, strnlen(buf, 8)) + "]\n";
}

std::string body_probe(mg_connection* conn) {
  std::string body;
  char chunk[7];  // small, so a body takes several reads
  int n = 0;
  while ((n = lib().read(conn, chunk, sizeof chunk)) > 0)
    body.append(chunk, static_cast<std::size_t>(n));
  return "read=" + std::to_string(body.size()) + " last=" + std::to_string(n) + " body=" + body +
         "\n";
}

std::string same_library_probe() {
  // Compares the address found through the plug-in's handle with the one the process finds by
  // default; equal addresses mean one shared copy.
  return std::string("same_library=") +
         (dlsym(lib().handle, "mg_write") == dlsym(RTLD_DEFAULT, "mg_write") ? "1" : "0") + "\n";
}

void reply(mg_connection* conn, const std::string& body) {
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n";
  lib().write(conn, head.data(), head.size());
  lib().write(conn, body.data(), body.size());
}

// Far more than a socket buffer holds, so a client that stops reading leaves writes pending.
void big_reply(mg_connection* conn) {
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n";
  lib().write(conn, head.data(), head.size());
  const std::string block(64 * 1024, 'x');
  for (int i = 0; i < 256; ++i)
    if (lib().write(conn, block.data(), block.size()) <= 0) return;
}

}  // namespace

ECHO_EXPORT void echo_init() { std::printf("init echo '%s'\n", "echo"); }
ECHO_EXPORT void echo_exit() { std::printf("exit echo '%s'\n", "echo"); }

ECHO_EXPORT void echo(void* handle, void* /*unused*/) {
  auto* conn = static_cast<mg_connection*>(handle);
  const std::string uri = reinterpret_cast<const mg_request_info*>(conn)->uri;
  if (uri == "/echo/var") return reply(conn, var_probe(conn));
  if (uri == "/echo/cookie") return reply(conn, cookie_probe(conn));
  if (uri == "/echo/body") return reply(conn, body_probe(conn));
  if (uri == "/echo/same") return reply(conn, same_library_probe());
  if (uri == "/echo/big") return big_reply(conn);
  if (uri == "/echo/file") return lib().send_file(conn, std::getenv("ECHO_FILE"));
  // Any other URI, such as /echo itself or /echo/info, gets the dump of the record.
  reply(conn, record_dump(conn));
}
