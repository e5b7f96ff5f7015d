// engine.hpp - the CivetWeb engine as the rest of the library sees it: plain types only, so
// that no file needs both CivetWeb's declarations and ours (their mg_* names clash).
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace engine {

inline constexpr int MAX_HEADERS = 32;  // header slots of our request record

enum class event { request, http_error, log, init_ssl, complete };

// One running server. It lives inside the library's context record; its address is the
// engine's user data, so the engine's callbacks find the owner without a lookup.
struct server {
  void* owner = nullptr;           // the library's context record
  void* ctx = nullptr;             // the engine's context, null when not running
  std::atomic<bool> ready{false};  // requests wait until the request handler is in place
  std::mutex start_lock;           // guards start_message
  std::string start_message;       // the engine's first log line while starting, kept back
  int cgi_timeout_ms = 0;          // how long a CGI script may take and give nothing
};

// What the engine knows of the request on a connection. The texts point into the engine's
// memory and stay valid while the request is being served; absent texts are null.
struct facts {
  const char* method = nullptr;
  const char* uri = nullptr;
  const char* version = nullptr;
  const char* query = nullptr;
  const char* remote_user = nullptr;
  const char* remote_addr = nullptr;  // "127.0.0.1", "::1", ...
  int remote_port = 0;
  int is_ssl = 0;
  int num_headers = 0;  // at most MAX_HEADERS; the rest are dropped
  const char* names[MAX_HEADERS] = {};
  const char* values[MAX_HEADERS] = {};
};

// Implemented by the library: hands an engine event to the owner's callback. For a request
// the result is the reply status (1 when unknown) once the callback answered, else 0; for the
// other events 1 when the callback handled it, else 0. An error reply that the callback does
// not send is sent by the library (result 1).
int deliver(void* owner, event what, void* conn, int status, const char* message);
// Implemented by the library: the engine has done with the last reply on this connection (a
// new request begins on it, or it closes).
void reply_done(void* conn);

// Starts the engine with name/value pairs of its own option names. Null on failure, with the
// engine's reason in `reason` (its first log line of the start when it gave one: that names
// the port and the cause).
void* start(server& srv, const std::vector<std::string>& options, std::string& reason);
void stop(void* ctx);
// The ports the server is listening on, in the order of its listening_ports option.
std::vector<int> bound_ports(void* ctx);
facts read_facts(void* conn);
// The values of every request header of that name (any letter case), in request order; the
// texts stay valid while the request is being served.
std::vector<const char*> header_values(void* conn, const char* name);
// The engine's reason phrase for a status ("Not Found"); never null.
const char* status_text(void* conn, int status);
// Lower-case hex MD5 of the concatenated texts into out (33 bytes with the NUL).
void md5_hex(char* out, const char* a, const char* b, const char* c);

// CivetWeb's own functions of the names that our library also defines, called through the
// engine's handle so that they can never bind to ours. Arguments pass unchanged.
int write(void* conn, const void* buf, std::size_t len);
int read(void* conn, void* buf, std::size_t len);
void send_file(void* conn, const char* path);
const char* get_header(const void* conn, const char* name);
int get_var(const char* data, std::size_t len, const char* name, char* buf, std::size_t size);
int get_cookie(const char* header, const char* name, char* buf, std::size_t size);
const char* get_option(const void* ctx, const char* name);
const char* version();

}  // namespace engine
