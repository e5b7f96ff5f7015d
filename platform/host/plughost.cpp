// plughost.cpp - a host web server: starts lib/libmongoose.so with options from the command
// line, loads plug-ins that answer the requests under their URI prefixes, serves until SIGINT,
// SIGTERM or SIGHUP.
#include <dlfcn.h>
#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "mongoose.h"

namespace {

namespace fs = std::filesystem;

using handler_fn = void (*)(void* conn, void* unused);
using lifecycle_fn = void (*)();

struct plugin {
  std::string prefix;  // "/words": the prefix itself and every URI below it
  std::string path;
  std::string name;  // module name: the file's base name up to its first '.'
  handler_fn handler = nullptr;
  lifecycle_fn init = nullptr;
  lifecycle_fn exit = nullptr;
};

struct settings {
  std::vector<std::string> options;  // name, value, ... by the library's long names
  std::vector<plugin> plugins;
  std::string port_file;
};

constexpr const char* VERSION = "1.0";

// The host's own defaults where the library's would not do: loopback only, enough worker
// threads that idle or slow clients (each holds one for up to request_timeout_ms) leave some
// for everyone else.
constexpr const char* DEFAULT_PORTS = "127.0.0.1:8080";
constexpr const char* DEFAULT_THREADS = "128";

// Server options that the library takes beyond its option table.
constexpr const char* UNLISTED_OPTIONS[] = {"request_timeout_ms", "cgi_timeout_ms"};

constexpr const char* USAGE =
    "usage: plughost [--plugin /PREFIX=PATH.so]... [--port-file PATH] [--OPTION VALUE]...\n"
    "  --plugin /PREFIX=PATH.so  load the plug-in NAME from PATH (NAME is the file's base\n"
    "                            name) and route PREFIX and every URI below it to NAME\n"
    "  --port-file PATH          write the listening ports to PATH once the server runs\n"
    "  --request_timeout_ms MS   how long to wait for a client's request and for a write to\n"
    "                            a client to make progress (default: 10000)\n"
    "  --cgi_timeout_ms MS       how long a CGI script may take no input and give no output\n"
    "                            before it is killed (default: 30000)\n"
    "  --version, -V             print the versions of plughost and of the engine\n"
    "  --OPTION VALUE, -X VALUE  a server option by long name or one-letter short name:\n";

int fail(const std::string& message) {
  std::fprintf(stderr, "plughost: %s\n", message.c_str());
  return 1;
}

void print_usage() {
  std::fputs(USAGE, stdout);
  for (const cfg_option* o = mg_get_valid_option_names(); o->short_name; ++o)
    std::printf("    -%s, --%-26s default: %s\n", o->short_name, o->long_name,
                o->default_value ? o->default_value : "(none)");
  std::printf(
      "  plughost listens on %s with %s worker threads and serves the www folder beside it\n"
      "  unless told otherwise.\n",
      DEFAULT_PORTS, DEFAULT_THREADS);
}

void print_version() {
  const char* engine = mg_version();
  std::printf("plughost %s\nlibmongoose over CivetWeb %s\n", VERSION, engine ? engine : "?");
}

const cfg_option* find_option(const std::string& name) {
  for (const cfg_option* o = mg_get_valid_option_names(); o->short_name; ++o)
    if (name == o->short_name || name == o->long_name) return o;
  return nullptr;
}

std::optional<plugin> parse_plugin(const std::string& arg) {
  const std::size_t eq = arg.find('=');
  if (arg.empty() || arg[0] != '/' || eq == std::string::npos || eq + 1 == arg.size())
    return std::nullopt;
  plugin p;
  p.prefix = arg.substr(0, eq);
  while (p.prefix.size() > 1 && p.prefix.back() == '/') p.prefix.pop_back();
  p.path = arg.substr(eq + 1);
  const std::string base = fs::path(p.path).filename().string();
  p.name = base.substr(0, base.find('.'));
  if (p.name.empty()) return std::nullopt;
  return p;
}

// Sets one command-line flag with its value; false with a message on a bad one.
bool take_flag(const std::string& flag, const std::string& value, settings& s) {
  if (flag == "--plugin") {
    auto p = parse_plugin(value);
    if (!p) return fail("bad plug-in '" + value + "': expected /PREFIX=PATH.so"), false;
    s.plugins.push_back(*p);
    return true;
  }
  if (flag == "--port-file") {
    const fs::path folder = fs::path(value).parent_path();
    std::error_code error;
    if (value.empty() || !fs::is_directory(folder.empty() ? "." : folder, error))
      return fail("cannot write the port file '" + value + "': no such folder"), false;
    s.port_file = value;
    return true;
  }
  for (const char* unlisted : UNLISTED_OPTIONS) {
    if (flag == std::string("--") + unlisted) {
      s.options.insert(s.options.end(), {unlisted, value});
      return true;
    }
  }
  const bool long_form = flag.rfind("--", 0) == 0;
  const std::string name = flag.substr(long_form ? 2 : 1);
  const cfg_option* o = flag.size() > 1 && flag[0] == '-' ? find_option(name) : nullptr;
  if (!o || (long_form ? name != o->long_name : name != o->short_name))
    return fail("unknown option '" + flag + "' (see --help)"), false;
  s.options.push_back(o->long_name);
  s.options.push_back(value);
  return true;
}

// Nothing when the command line was read, else the status to exit with (0 after the help text).
std::optional<int> parse_command_line(int argc, char** argv, settings& s) {
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    if (flag == "--help" || flag == "-h") {
      print_usage();
      return 0;
    }
    if (flag == "--version" || flag == "-V") {
      print_version();
      return 0;
    }
    std::string value;
    if (const std::size_t eq = flag.find('=');
        flag.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = flag.substr(eq + 1);
      flag.resize(eq);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      return fail("option '" + flag + "' needs a value (see --help)");
    }
    if (!take_flag(flag, value, s)) return 1;
  }
  return std::nullopt;
}

bool has_option(const settings& s, const char* long_name) {
  for (std::size_t i = 0; i < s.options.size(); i += 2)
    if (s.options[i] == long_name) return true;
  return false;
}

// The safe defaults: loopback only, enough threads, and the web folder beside the program
// rather than the working directory, which holds lib/ and data/.
void add_defaults(settings& s) {
  if (!has_option(s, "listening_ports"))
    s.options.insert(s.options.end(), {"listening_ports", DEFAULT_PORTS});
  if (!has_option(s, "num_threads"))
    s.options.insert(s.options.end(), {"num_threads", DEFAULT_THREADS});
  if (!has_option(s, "document_root")) {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    const fs::path root = error ? fs::path("www") : self.parent_path() / "www";
    s.options.insert(s.options.end(), {"document_root", root.string()});
  }
}

// The plug-in opens "./lib/libmongoose.so" itself; it must be this process's copy, or the
// connection records the plug-in is handed would belong to a library it does not talk to.
bool same_library_in_lib_folder() {
  if (!fs::exists("./lib/libmongoose.so")) return true;
  return dlopen("./lib/libmongoose.so", RTLD_LAZY | RTLD_NOLOAD) != nullptr;
}

template <typename T>
bool resolve(void* handle, const plugin& p, const std::string& symbol, T& into) {
  into = reinterpret_cast<T>(dlsym(handle, symbol.c_str()));
  if (into) return true;
  fail("plug-in '" + p.path + "' lacks the entry point '" + symbol + "'");
  return false;
}

// Opens the plug-in (its constructor runs inside) and finds its three entry points. The
// handle is never closed: the plug-in serves until the process ends.
bool load(plugin& p) {
  void* handle = dlopen(p.path.c_str(), RTLD_LAZY | RTLD_GLOBAL);
  if (!handle) {
    const char* why = dlerror();
    return fail("cannot load plug-in '" + p.path + "': " + (why ? why : "unknown error")), false;
  }
  return resolve(handle, p, p.name, p.handler) && resolve(handle, p, p.name + "_init", p.init) &&
         resolve(handle, p, p.name + "_exit", p.exit);
}

bool routes_to(const plugin& p, const char* uri) {
  if (!uri) return false;
  if (p.prefix == "/") return true;
  const std::size_t n = p.prefix.size();
  return std::strncmp(uri, p.prefix.c_str(), n) == 0 && (uri[n] == '\0' || uri[n] == '/');
}

void* on_event(mg_event event, mg_connection* conn, const mg_request_info* info) {
  static constinit int answered = 1;
  const auto& plugins = *static_cast<const std::vector<plugin>*>(info->user_data);
  if (event == MG_EVENT_LOG && info->log_message) {
    std::fprintf(stderr, "plughost: %s\n", info->log_message);
    return nullptr;
  }
  if (event != MG_NEW_REQUEST) return nullptr;
  for (const plugin& p : plugins) {
    if (routes_to(p, info->uri)) {
      p.handler(conn, nullptr);
      return &answered;
    }
  }
  return nullptr;
}

bool write_port_file(const std::string& path, const char* ports) {
  const std::string partial = path + ".partial";
  {
    std::ofstream out(partial);
    out << (ports ? ports : "") << '\n';
    if (!out.flush()) return false;
  }
  std::error_code error;
  fs::rename(partial, path, error);  // whole or not at all for a reader that polls
  if (error) fs::remove(partial, error);
  return !error;
}

// Posted by the handler of the stop signals, whichever thread the signal lands on.
sem_t& stop_requested() {
  static sem_t semaphore;
  return semaphore;
}
volatile sig_atomic_t stop_signal = 0;

extern "C" void on_stop_signal(int signal_number) {
  stop_signal = signal_number;
  sem_post(&stop_requested());
}

// A client that goes away mid-reply must not end the process either, hence SIGPIPE ignored.
// SIGHUP, the end of a terminal or a service manager's stop, stops the host as SIGTERM does.
void watch_stop_signals() {
  sem_init(&stop_requested(), 0, 0);
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP})
    sigaction(signal_number, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

std::string signal_name(int signal_number) {
  switch (signal_number) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
  }
  return "signal " + std::to_string(signal_number);
}

int serve(settings& s) {
  std::vector<const char*> texts;
  for (const std::string& text : s.options) texts.push_back(text.c_str());
  texts.push_back(nullptr);
  // The library says on standard error why a server did not start, in one line.
  mg_context* ctx = mg_start(on_event, &s.plugins, texts.data());
  if (!ctx) {
    for (const plugin& p : s.plugins) p.exit();
    return 1;
  }
  const char* ports = mg_get_option(ctx, "listening_ports");
  std::fprintf(stderr, "plughost: listening on %s, document root %s\n", ports,
               mg_get_option(ctx, "document_root"));
  int status = 0;
  if (!s.port_file.empty() && !write_port_file(s.port_file, ports)) {
    status = fail("cannot write the port file '" + s.port_file + "'");
  } else {
    while (sem_wait(&stop_requested()) != 0 && errno == EINTR) {}
    std::fprintf(stderr, "plughost: stopping on %s\n", signal_name(stop_signal).c_str());
  }

  for (const plugin& p : s.plugins) p.exit();
  mg_stop(ctx);
  return status;
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// CivetWeb 1.15 loses a 4-byte block on the digest-authentication path; that leak is the
// engine's, not ours, and must not fail a sanitizer run of the host.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcivetweb.so\n"; }
// Each thread holds freed blocks in a quarantine batch of its own, 1 MiB by default, before
// they join the shared quarantine: with the host's 128 worker threads that is up to 128 MiB
// that comes and goes with the load. Small batches keep the same checks and a steady size.
extern "C" const char* __asan_default_options() { return "thread_local_quarantine_size_kb=64"; }
#endif

int main(int argc, char** argv) {
  settings s;
  if (auto status = parse_command_line(argc, argv, s)) return *status;
  add_defaults(s);
  if (!same_library_in_lib_folder())
    return fail("./lib/libmongoose.so is not the library this host runs on");

  watch_stop_signals();

  for (plugin& p : s.plugins)
    if (!load(p)) return 1;
  for (const plugin& p : s.plugins) p.init();
  return serve(s);
}
