// cgi.cpp - the CGI path: which requests run a script, the script's environment, its start
// with posix_spawn, and the relay of request body, header block and output under a time limit.
// Requests, environment and replies follow the engine's own CGI byte for byte; the engine's
// CGI stays in use for what this path leaves to it.
#include "cgi.hpp"

#include <arpa/inet.h>
#include <civetweb.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine.hpp"
#include "sockets.hpp"

namespace cgi {
namespace {

using std::chrono::milliseconds;
using steady = std::chrono::steady_clock;

// The client's socket is looked up only for a script that stays silent this long.
constexpr int LOOKUP_AFTER_MS = 100;
constexpr std::size_t CHUNK = 16384;

// LIBMONGOOSE_CGI=engine in the host's environment leaves every script to the engine's own
// CGI, so that the two can be compared.
bool engine_runs_all() {
  static const bool engine = [] {
    const char* which = std::getenv("LIBMONGOOSE_CGI");
    return which && std::strcmp(which, "engine") == 0;
  }();
  return engine;
}

// The engine's options that decide how a script runs, as the engine holds them.
struct site {
  std::string root, pattern, interpreter, environment, realm, passwords, protect;
  std::size_t header_limit = 0;
};

std::string engine_option(const mg_context* ctx, const char* name) {
  const char* value = engine::get_option(ctx, name);
  return value ? value : "";
}

// Settings under which the engine would map or answer a script request otherwise than this
// path does; the engine then keeps such requests.
bool engine_keeps_all(const mg_context* ctx) {
  for (const char* name :
       {"url_rewrite_patterns", "hide_files_patterns", "cgi2_pattern", "cgi_interpreter_args"})
    if (!engine_option(ctx, name).empty()) return true;
  return engine_option(ctx, "enable_keep_alive") == "yes";
}

site read_site(const mg_context* ctx) {
  site s;
  s.root = engine_option(ctx, "document_root");
  s.pattern = engine_option(ctx, "cgi_pattern");
  s.interpreter = engine_option(ctx, "cgi_interpreter");
  s.environment = engine_option(ctx, "cgi_environment");
  s.realm = engine_option(ctx, "authentication_domain");
  s.passwords = engine_option(ctx, "global_auth_file");
  s.protect = engine_option(ctx, "protect_uri");
  s.header_limit = std::strtoul(engine_option(ctx, "max_request_size").c_str(), nullptr, 10);
  return s;
}

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// The engine's glob rules, matched from the start of `text` without regard to letter case:
// '?' is one character other than '/', '*' a run without '/', '**' any run, '$' the end.
// The length matched, -1 for no match.
std::ptrdiff_t match_one(std::string_view pat, const char* text) {
  std::size_t i = 0, j = 0;
  while (i < pat.size()) {
    if (pat[i] == '?' && text[j] != '\0' && text[j] != '/') {
      ++i, ++j;
      continue;
    }
    if (pat[i] == '$') return text[j] == '\0' ? static_cast<std::ptrdiff_t>(j) : -1;
    if (pat[i] == '*') {
      std::size_t run = 0;
      if (++i < pat.size() && pat[i] == '*') {
        ++i;
        run = std::strlen(text + j);
      } else {
        run = std::strcspn(text + j, "/");
      }
      if (i == pat.size()) return static_cast<std::ptrdiff_t>(j + run);
      std::ptrdiff_t rest = -1;
      for (;;) {  // the longest run that lets the rest match
        rest = match_one(pat.substr(i), text + j + run);
        if (rest != -1 || run == 0) break;
        --run;
      }
      return rest == -1 ? -1 : static_cast<std::ptrdiff_t>(j + run) + rest;
    }
    if (lower(pat[i]) != lower(text[j])) return -1;
    ++i, ++j;
  }
  return static_cast<std::ptrdiff_t>(j);
}

// Alternatives split at '|'; the first that matches at all decides, as in the engine.
bool matches(std::string_view pattern, const char* text) {
  for (;;) {
    const std::size_t bar = pattern.find('|');
    const std::ptrdiff_t length = match_one(pattern.substr(0, bar), text);
    if (length >= 0 || bar == std::string_view::npos) return length > 0;
    pattern.remove_prefix(bar + 1);
  }
}

// The entries of a comma-separated option, blanks around each trimmed, empty ones dropped.
std::vector<std::string_view> entries(std::string_view list) {
  std::vector<std::string_view> found;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    std::string_view entry = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t'))
      entry.remove_prefix(1);
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
    if (!entry.empty()) found.push_back(entry);
  }
  return found;
}

struct script {
  std::string file;       // document root and URI up to the script
  std::string path_info;  // the rest of the URI, "" for none
};

bool has_parent_segment(std::string_view uri) {
  for (std::size_t at = uri.find("/.."); at != std::string_view::npos; at = uri.find("/..", at + 1))
    if (at + 3 == uri.size() || uri[at + 3] == '/') return true;
  return false;
}

bool is_hidden(const std::string& file) {
  constexpr std::string_view name = ".htpasswd";
  if (file.size() < name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (lower(file[file.size() - name.size() + i]) != name[i]) return false;
  return true;
}

std::optional<script> regular_script(const struct stat& st, const std::string& file,
                                     std::string path_info) {
  if (!S_ISREG(st.st_mode) || is_hidden(file)) return std::nullopt;
  return script{file, std::move(path_info)};
}

// The script a URI runs, found as the engine finds it: the file it names, or else the longest
// leading part of it that names a script, the rest being the path info. Nothing for a URI that
// names no script, or one that this path leaves to the engine.
std::optional<script> find_script(const site& s, const char* uri) {
  if (!uri || uri[0] != '/' || has_parent_segment(uri) || s.root.empty()) return std::nullopt;
  const std::string file = s.root + uri;
  struct stat st {};
  if (stat(file.c_str(), &st) == 0)
    return matches(s.pattern, file.c_str()) ? regular_script(st, file, "") : std::nullopt;
  if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
  for (std::size_t cut = file.size() - 1; cut > s.root.size(); --cut) {
    if (file[cut] != '/') continue;
    const std::string head = file.substr(0, cut);
    if (matches(s.pattern, head.c_str()) && stat(head.c_str(), &st) == 0)
      return regular_script(st, head, file.substr(cut));
  }
  return std::nullopt;
}

bool readable(const std::string& file) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// The engine checked a protect_uri file or the global passwords file before it handed the
// request over, but not the passwords file in the script's folder, which it reads for the
// scripts it runs itself. False when the request is refused, with the 401 reply sent.
bool admitted(mg_connection* conn, const site& s, const script& run, const char* uri) {
  if (!s.passwords.empty()) return true;
  for (std::string_view entry : entries(s.protect)) {
    const std::size_t eq = entry.find('=');
    const std::string_view prefix = entry.substr(0, eq);
    if (std::strncmp(uri, prefix.data(), prefix.size()) != 0) continue;
    if (eq != std::string_view::npos && readable(std::string(entry.substr(eq + 1)))) return true;
    break;
  }
  const std::string file = run.file.substr(0, run.file.rfind('/')) + "/.htpasswd";
  if (!readable(file)) return true;
  if (mg_check_digest_access_authentication(conn, nullptr, file.c_str()) > 0) return true;
  mg_send_digest_access_authentication_request(conn, nullptr);
  return false;
}

// "Accept-Language" gives "HTTP_ACCEPT_LANGUAGE".
std::string header_variable(const char* name) {
  std::string var = std::string("HTTP_") + name;
  for (char& c : var)
    c = c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return var;
}

void add_from_host(std::vector<std::string>& env, const char* name) {
  if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
}

// The CGI/1.1 meta-variables, in the engine's order and with its values.
std::vector<std::string> environment(mg_connection* conn, const site& s, const script& run) {
  const mg_request_info* ri = mg_get_request_info(conn);
  const std::string uri = ri->local_uri ? ri->local_uri : "";
  std::vector<std::string> env = {
      "SERVER_NAME=" + s.realm,
      "SERVER_ROOT=" + s.root,
      "DOCUMENT_ROOT=" + s.root,
      std::string("SERVER_SOFTWARE=CivetWeb/") + engine::version(),
      "GATEWAY_INTERFACE=CGI/1.1",
      "SERVER_PROTOCOL=HTTP/1.1",
      "REDIRECT_STATUS=200",
      "SERVER_PORT=" + std::to_string(ri->server_port),
      std::string("REMOTE_ADDR=") + ri->remote_addr,
      std::string("REQUEST_METHOD=") + ri->request_method,
      "REMOTE_PORT=" + std::to_string(ri->remote_port),
      std::string("REQUEST_URI=") + (ri->request_uri ? ri->request_uri : ""),
      "LOCAL_URI=" + uri,
      std::string("LOCAL_URI_RAW=") + (ri->local_uri_raw ? ri->local_uri_raw : ""),
      "SCRIPT_NAME=" + uri.substr(0, uri.size() - run.path_info.size()),
      "SCRIPT_FILENAME=" + run.file,
      "PATH_TRANSLATED=" + s.root + run.path_info,
      std::string("HTTPS=") + (ri->is_ssl ? "on" : "off"),
  };
  if (const char* type = engine::get_header(conn, "Content-Type"))
    env.push_back(std::string("CONTENT_TYPE=") + type);
  if (ri->query_string) env.push_back(std::string("QUERY_STRING=") + ri->query_string);
  if (const char* length = engine::get_header(conn, "Content-Length"))
    env.push_back(std::string("CONTENT_LENGTH=") + length);
  add_from_host(env, "PATH");
  if (!run.path_info.empty()) env.push_back("PATH_INFO=" + run.path_info);
  add_from_host(env, "LD_LIBRARY_PATH");
  add_from_host(env, "PERLLIB");
  if (ri->remote_user) {
    env.push_back(std::string("REMOTE_USER=") + ri->remote_user);
    env.push_back("AUTH_TYPE=Digest");
  }
  for (int i = 0; i < ri->num_headers; ++i) {
    const mg_header& h = ri->http_headers[i];
    std::string var = header_variable(h.name);
    if (var.size() >= 128) continue;  // the engine drops names that overflow its buffer
    env.push_back(var + "=" + h.value);
  }
  for (std::string_view entry : entries(s.environment)) env.emplace_back(entry);
  return env;
}

// A started script and our ends of its three pipes. The destructor closes them and reaps the
// script, killing it first when it is still running.
struct child {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;
  int client = -1;  // the client's socket once looked up: the engine's, only polled here
  bool looked_up = false;
  std::string head;    // output not yet sent
  std::string errors;  // the start of its standard error
  bool out_open = true, err_open = true;
  milliseconds patience{};         // how long it may take and give nothing
  steady::time_point quiet_until;  // killed when it takes and gives nothing until then
  child() = default;
  child(const child&) = delete;
  child& operator=(const child&) = delete;
  ~child() {
    for (int fd : {in, out, err})
      if (fd >= 0) close(fd);
    if (pid <= 0) return;
    int status = 0;
    pid_t reaped = -1;
    while ((reaped = waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {}
    // Gone already, or reaped by the system because the host ignores SIGCHLD: its number may
    // be another process's by now.
    if (reaped == pid || (reaped < 0 && errno == ECHILD)) return;
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  }
};

// The script took input or gave output: its time limit starts again.
void stir(child& c) { c.quiet_until = steady::now() + c.patience; }

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// A pipe whose ends stay clear of the standard descriptors, so that the spawned script's
// duplications cannot overwrite one another; both ends close on exec.
bool make_pipe(int ends[2]) {
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    if (ends[i] > STDERR_FILENO) continue;
    const int moved = fcntl(ends[i], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(ends[i]);
    ends[i] = moved;
  }
  if (ends[0] >= 0 && ends[1] >= 0) return true;
  close_fd(ends[0]);
  close_fd(ends[1]);
  return false;
}

// A fresh pipe end has no status flag set but its access mode, which F_SETFL keeps.
void set_nonblocking(int fd) { fcntl(fd, F_SETFL, O_NONBLOCK); }

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> list;
  for (std::string& text : texts) list.push_back(text.data());
  list.push_back(nullptr);
  return list;
}

// Starts the script in its folder as the engine does: the program by its file name, or the
// interpreter with that name; the three pipes as its standard descriptors and no other
// descriptor of the host; SIGCHLD at its default. 0, or the reason it did not start.
int start(child& c, const site& s, const script& run, std::vector<std::string>& env) {
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  if (!make_pipe(in) || !make_pipe(out) || !make_pipe(err)) {
    const int reason = errno;
    for (int* ends : {in, out, err}) close_fd(ends[0]), close_fd(ends[1]);
    return reason;
  }
  const std::size_t slash = run.file.rfind('/');
  const std::string folder = run.file.substr(0, slash);
  std::string name = run.file.substr(slash + 1);
  std::string interpreter = s.interpreter;
  std::vector<std::string> args;
  if (!interpreter.empty()) args.push_back(interpreter);
  args.push_back(name);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawn_file_actions_addchdir_np(&actions, folder.empty() ? "/" : folder.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv = pointers(args), envp = pointers(env);
  const char* program = interpreter.empty() ? name.c_str() : interpreter.c_str();
  const int failed = posix_spawn(&c.pid, program, &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  c.in = in[1];
  c.out = out[0];
  c.err = err[0];
  if (failed) c.pid = -1;  // the C library has reaped a child whose exec failed
  stir(c);
  set_nonblocking(c.in);
  set_nonblocking(c.out);
  set_nonblocking(c.err);
  return failed;
}

// The address of an IPv4 or IPv6 socket end as the engine writes it ("127.0.0.1", "::1").
std::string address_text(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
  else if (address.ss_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text,
              sizeof text);
  return text;
}

// The client's socket, which the engine does not hand out: found among the host's descriptors
// by its two ends. -1 when it is not found.
int find_client_socket(const mg_request_info* ri) {
  int found = -1;
  sockets::each_descriptor([&](int fd) {
    sockaddr_storage self{}, peer{};
    if (!sockets::ends_of(fd, self, peer) || sockets::port_of(peer) != ri->remote_port ||
        sockets::port_of(self) != ri->server_port)
      return true;
    if (address_text(peer) != ri->remote_addr) return true;
    found = fd;
    return false;
  });
  return found;
}

enum class outcome { progress, silent, client_left };

// Reads once from the pipe, at most `most` bytes, of which `into` keeps what fits below `keep`
// bytes. False at the pipe's end, which is then closed.
bool take(int& fd, std::string& into, std::size_t most, std::size_t keep) {
  char buf[CHUNK];
  const ssize_t n = read(fd, buf, std::min(most, sizeof buf));
  if (n > 0) {
    const std::size_t fits = keep > into.size() ? keep - into.size() : 0;
    into.append(buf, std::min(static_cast<std::size_t>(n), fits));
    return true;
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  close_fd(fd);
  return false;
}

// Waits once for the script: for room in its input when `writing`, for its output while
// `reading` and the head holds less than `limit` bytes, and always for its error output, kept
// up to `limit` bytes. A client socket known by then is watched for the client leaving. Silent
// once the script has taken and given nothing for the time limit.
outcome wait_once(child& c, const mg_request_info* ri, bool writing, bool reading,
                  std::size_t limit) {
  for (;;) {
    const bool out = reading && c.out >= 0 && c.head.size() < limit;
    pollfd fds[4] = {{writing ? c.in : -1, POLLOUT, 0},
                     {out ? c.out : -1, POLLIN, 0},
                     {c.err, POLLIN, 0},
                     {c.client, POLLRDHUP, 0}};
    const auto left =
        std::chrono::duration_cast<milliseconds>(c.quiet_until - steady::now()).count();
    if (left <= 0) return outcome::silent;
    const int wait = c.looked_up ? static_cast<int>(left)
                                 : static_cast<int>(std::min<long long>(LOOKUP_AFTER_MS, left));
    const int ready = poll(fds, 4, wait);
    if (ready < 0 && errno != EINTR) return outcome::silent;
    if (ready <= 0) {
      if (!c.looked_up && ri) {
        c.looked_up = true;
        c.client = find_client_socket(ri);
      }
      continue;
    }
    if (fds[3].revents) return outcome::client_left;
    if (fds[2].revents && !take(c.err, c.errors, CHUNK, limit)) c.err_open = false;
    if (fds[1].revents) {
      const std::size_t before = c.head.size();
      if (!take(c.out, c.head, limit - before, limit)) c.out_open = false;
      if (c.head.size() > before) stir(c);
    }
    return outcome::progress;
  }
}

// Hands the bytes to the script's input. False when the script no longer takes input or
// stays silent too long.
bool feed(child& c, const char* data, std::size_t size, std::size_t limit, bool& timed_out) {
  while (size > 0) {
    const ssize_t n = write(c.in, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      stir(c);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (wait_once(c, nullptr, true, c.out_open, limit) == outcome::silent)
      return timed_out = true, false;
  }
  return true;
}

// The request body, as the engine gives it, into the script's input, which is then closed.
// False (with the reply sent) when that fails.
bool forward_body(mg_connection* conn, child& c, const site& s, const script& run) {
  char buf[CHUNK];
  bool timed_out = false;
  for (;;) {
    const int n = engine::read(conn, buf, sizeof buf);
    if (n == 0) break;
    if (n > 0 && feed(c, buf, static_cast<std::size_t>(n), s.header_limit, timed_out)) continue;
    if (timed_out) {
      mg_send_http_error(conn, 504, "%s", "Error: CGI program did not answer in time");
    } else {
      mg_cry(conn, "Error: CGI program \"%s\": Forward body data failed", run.file.c_str());
      mg_send_http_error(conn, 500, "%s", "");
    }
    return false;
  }
  close_fd(c.in);
  return true;
}

// Length of the header block at the start of `text`: through its blank line; 0 while it is
// not complete; -1 once a control character shows it malformed.
std::ptrdiff_t header_length(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 128 && c != '\r' && c != '\n' && !std::isprint(c)) return -1;
    if (i + 1 < text.size() && text[i] == '\n' && text[i + 1] == '\n')
      return static_cast<std::ptrdiff_t>(i + 2);
    if (i + 3 < text.size() && text.substr(i, 4) == "\r\n\r\n")
      return static_cast<std::ptrdiff_t>(i + 4);
  }
  return 0;
}

struct header {
  std::string_view name, value;
};

// The header lines of a complete block as the engine reads them: at most 64; none at all
// when one line is not a "name: value" line.
std::vector<header> parse_headers(std::string_view block) {
  std::vector<header> found;
  std::size_t at = 0;
  while (found.size() < 64) {
    std::size_t end = at;
    while (end < block.size() && block[end] != ':' && block[end] >= 33 && block[end] <= 126) ++end;
    if (end == at) break;
    const std::size_t name_end = end;
    while (end < block.size() && block[end] == ' ') ++end;
    if (end >= block.size() || block[end] != ':') return {};
    do ++end;
    while (end < block.size() && (block[end] == ' ' || block[end] == '\t'));
    std::size_t line_end = end;
    while (line_end < block.size() && block[line_end] != '\r' && block[line_end] != '\n')
      ++line_end;
    found.push_back({block.substr(at, name_end - at), block.substr(end, line_end - end)});
    if (line_end < block.size() && block[line_end] == '\r') {
      if (++line_end >= block.size() || block[line_end] != '\n') return {};
    }
    if (line_end >= block.size()) break;
    at = line_end + 1;
    if (at >= block.size() || block[at] == '\r' || block[at] == '\n') break;
  }
  return found;
}

bool same_name(std::string_view a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

const header* find_header(const std::vector<header>& headers, const char* name) {
  for (const header& h : headers)
    if (same_name(h.name, name)) return &h;
  return nullptr;
}

// The reply's status line and headers from the script's header block: its Status line, else
// 307 for a Location, else 200; its headers passed on as they came.
std::string reply_head(std::string_view block, int& status) {
  const std::vector<header> headers = parse_headers(block);
  std::string text = "OK";
  status = 200;
  if (const header* given = find_header(headers, "Status")) {
    const std::string value(given->value);
    status = static_cast<int>(std::strtol(value.c_str(), nullptr, 10));  // the engine's atoi
    std::size_t skip = 0;
    while (skip < value.size() &&
           (std::isdigit(static_cast<unsigned char>(value[skip])) || value[skip] == ' '))
      ++skip;
    text = value.substr(skip);
  } else if (find_header(headers, "Location")) {
    status = 307;
  }
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + text + "\r\n";
  for (const header& h : headers) {
    head.append(h.name);
    head += ": ";
    head.append(h.value);
    head += "\r\n";
  }
  return head + "\r\n";
}

// Reads the script's output until its header block is complete, the output ends, the head is
// full or the script stays silent too long. The header length as header_length gives it.
std::ptrdiff_t read_header_block(child& c, const mg_request_info* ri, const site& s,
                                 outcome& last) {
  for (;;) {
    const std::ptrdiff_t length = header_length(c.head);
    if (length != 0 || !c.out_open || c.head.size() >= s.header_limit) return length;
    last = wait_once(c, ri, false, true, s.header_limit);
    if (last != outcome::progress) return 0;
  }
}

// The script's error output to its end, for the reply to a script without a header block.
void read_errors(child& c, const site& s) {
  while (c.err_open && c.errors.size() < s.header_limit &&
         wait_once(c, nullptr, false, false, s.header_limit) == outcome::progress) {}
}

int refuse_bad_head(mg_connection* conn, child& c, const site& s, const script& run) {
  read_errors(c, s);
  if (!c.errors.empty()) {
    mg_cry(conn, "Error: CGI program \"%s\" sent error message: [%s]", run.file.c_str(),
           c.errors.c_str());
    mg_send_http_error(conn, 500, "Error: CGI program \"%s\" failed.", run.file.c_str());
  } else {
    const unsigned limit = static_cast<unsigned>(s.header_limit);
    const int shown = static_cast<int>(c.head.size());
    mg_cry(conn, "Error: CGI program sent malformed or too big (>%u bytes) HTTP headers: [%.*s]",
           limit, shown, c.head.data());
    mg_send_http_error(
        conn, 500, "Error: CGI program sent malformed or too big (>%u bytes) HTTP headers: [%.*s]",
        limit, shown, c.head.data());
  }
  return 500;
}

// Sends the rest of the output as it comes. Stops when the output ends, the client leaves
// or the script stays silent too long.
void relay_output(mg_connection* conn, child& c, const mg_request_info* ri) {
  while (c.out_open) {
    if (!c.head.empty()) {
      if (engine::write(conn, c.head.data(), c.head.size()) <= 0) return;
      c.head.clear();
    }
    if (wait_once(c, ri, false, true, CHUNK) != outcome::progress) return;
  }
  if (!c.head.empty()) engine::write(conn, c.head.data(), c.head.size());
}

int run_script(mg_connection* conn, const site& s, const script& run, int timeout_ms) {
  std::vector<std::string> env = environment(conn, s, run);
  child c;
  c.patience = milliseconds(timeout_ms);
  if (const int failed = start(c, s, run, env)) {
    mg_cry(conn, "Error: CGI program \"%s\" did not start: %s", run.file.c_str(),
           std::strerror(failed));
    mg_send_http_error(conn, 500, "Error: CGI program \"%s\" failed.", run.file.c_str());
    return 500;
  }
  if (!forward_body(conn, c, s, run)) return 500;
  const mg_request_info* ri = mg_get_request_info(conn);
  outcome last = outcome::progress;
  const std::ptrdiff_t length = read_header_block(c, ri, s, last);
  if (last == outcome::client_left) return 500;
  if (last == outcome::silent) {
    mg_cry(conn, "Error: CGI program \"%s\" did not answer in time", run.file.c_str());
    mg_send_http_error(conn, 504, "%s", "Error: CGI program did not answer in time");
    return 504;
  }
  if (length <= 0) return refuse_bad_head(conn, c, s, run);
  int status = 0;
  const std::string head =
      reply_head(std::string_view(c.head).substr(0, static_cast<std::size_t>(length) - 1), status);
  c.head.erase(0, static_cast<std::size_t>(length));
  if (engine::write(conn, head.data(), head.size()) > 0) relay_output(conn, c, ri);
  return status > 0 ? status : 1;
}

bool is_plain_method(const char* method) {
  return method && (std::strcmp(method, "GET") == 0 || std::strcmp(method, "POST") == 0 ||
                    std::strcmp(method, "HEAD") == 0);
}

}  // namespace

int serve(void* engine_conn, int timeout_ms) {
  if (engine_runs_all()) return 0;
  auto* conn = static_cast<mg_connection*>(engine_conn);
  const mg_request_info* ri = mg_get_request_info(conn);
  const mg_context* ctx = mg_get_context(conn);
  if (!ri || !ctx || !is_plain_method(ri->request_method) || engine_keeps_all(ctx)) return 0;
  const site s = read_site(ctx);
  const std::optional<script> run = find_script(s, ri->local_uri);
  if (!run) return 0;
  if (!admitted(conn, s, *run, ri->local_uri)) return 401;
  return run_script(conn, s, *run, timeout_ms);
}

}  // namespace cgi
