// server.cpp - starting and stopping servers, their options, the passwords file, the version.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "library.hpp"
#include "passwords.hpp"
#include "wake.hpp"

namespace {

// Every running server of ours. mg_get_option and mg_stop recognise ours by address alone:
// a context of anybody else (CivetWeb's own) is never looked into.
std::mutex& servers_lock() {
  static std::mutex lock;
  return lock;
}

std::vector<std::unique_ptr<mg_context>>& servers() {
  static std::vector<std::unique_ptr<mg_context>> list;
  return list;
}

bool is_ours(const mg_context* ctx) {
  std::scoped_lock hold(servers_lock());
  for (const auto& server : servers())
    if (server.get() == ctx) return true;
  return false;
}

// Drops a server record; the engine must no longer run for it.
void forget(const mg_context* ctx) {
  std::scoped_lock hold(servers_lock());
  auto& list = servers();
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->get() == ctx) {
      list.erase(it);
      return;
    }
  }
}

void report(const char* what, const char* detail) {
  std::fprintf(stderr, "libmongoose: %s%s\n", what, detail);
}

// A whole number of milliseconds above 0, at most eight digits (a little over a day).
bool is_milliseconds(std::string_view text) {
  return !text.empty() && text.size() <= 8 &&
         text.find_first_not_of("0123456789") == std::string_view::npos &&
         text.find_first_not_of('0') != std::string_view::npos;
}

// Reads name/value pairs into the values by row; false (with a message) on a bad pair.
bool take_options(const char** given, options::values& values) {
  for (const char** p = given; p && *p; p += 2) {
    const auto row = options::find(p[0]);
    if (!row) {
      report("unknown option: ", p[0]);
      return false;
    }
    if (!p[1]) {
      report("no value for option: ", p[0]);
      return false;
    }
    const char* name = options::long_name(*row);
    // Left to the engine, an empty list would mean its own default: every address, port 8080.
    if (std::strcmp(name, "listening_ports") == 0 && *p[1] == '\0') {
      report("no port to listen on: listening_ports is empty", "");
      return false;
    }
    if (options::is_switch(*row) && std::strcmp(p[1], "yes") != 0 && std::strcmp(p[1], "no") != 0) {
      report(name, (std::string(" takes yes or no, not '") + p[1] + "'").c_str());
      return false;
    }
    if (options::takes_milliseconds(*row) && !is_milliseconds(p[1])) {
      report(name, (std::string(" takes a number of milliseconds, not '") + p[1] + "'").c_str());
      return false;
    }
    values[*row] = p[1];
  }
  return true;
}

// listening_ports is reported as bound, not as given.
std::size_t listening_row() {
  static const std::size_t row = *options::find("listening_ports");
  return row;
}

}  // namespace

MG_EXPORT mg_context* mg_start(mg_callback_t callback, void* user_data, const char** given) {
  auto record = std::make_unique<mg_context>();
  record->callback = callback;
  record->user_data = user_data;
  record->values = options::defaults();
  if (!take_options(given, record->values)) return nullptr;
  record->engine.cgi_timeout_ms = std::stoi(*record->values[*options::find(options::CGI_TIMEOUT)]);
  record->engine.owner = record.get();

  mg_context* ctx = record.get();
  {
    std::scoped_lock hold(servers_lock());
    servers().push_back(std::move(record));
  }
  std::string reason;
  void* running = engine::start(ctx->engine, options::engine_options(ctx->values), reason);
  if (!running) {
    report("server did not start: ", reason.c_str());
    forget(ctx);
    return nullptr;
  }
  ctx->listening = options::with_bound_ports(ctx->values[listening_row()].value_or(""),
                                             engine::bound_ports(running));
  return ctx;
}

MG_EXPORT void mg_stop(mg_context* ctx) {
  if (!ctx) return;
  if (!is_ours(ctx)) {
    engine::stop(ctx);  // CivetWeb's own context
    return;
  }
  wake::stop_promptly(ctx->listening, engine::stop, ctx->engine.ctx);
  forget(ctx);
}

MG_EXPORT const char* mg_get_option(const mg_context* ctx, const char* name) {
  if (!ctx) return nullptr;
  if (!is_ours(ctx)) return engine::get_option(ctx, name);
  const auto row = options::find(name);
  if (!row) return nullptr;
  if (*row == listening_row()) return ctx->listening.c_str();
  const auto& value = ctx->values[*row];
  return value ? value->c_str() : "";
}

MG_EXPORT const cfg_option* mg_get_valid_option_names() { return options::table(); }

MG_EXPORT int mg_modify_passwords_file(const char* file, const char* domain, const char* user,
                                       const char* password) {
  if (!file || !domain || !user) return 0;
  // Only a regular file or no file is edited: never a directory, a device or a pipe.
  std::error_code error;
  const auto kind = std::filesystem::status(file, error).type();
  if (kind != std::filesystem::file_type::regular && kind != std::filesystem::file_type::not_found)
    return 0;
  // An empty password deletes the entry, as a null one does.
  if (password && *password == '\0') password = nullptr;
  return passwords::modify(file, domain, user, password);
}

// Also what CivetWeb's own calls of mg_version reach, so it gives the engine's text.
MG_EXPORT const char* mg_version() { return engine::version(); }
