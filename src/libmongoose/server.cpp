// server.cpp - the option table, starting and stopping a server, reading and listing a running
// server's options, and password-file edits, through the web-server library.
#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "libmongoose/libmongoose.hpp"
#include "mongoose.h"
#include "text.hpp"

namespace mg {
namespace {

// Built at load and never destroyed, like the rest of the module state.
std::vector<option_row>& option_table() {
  static std::vector<option_row>& rows = *new std::vector<option_row>;
  return rows;
}

constexpr std::optional<std::string_view> NONE = std::nullopt;

// "example.com" is reserved for examples, so the default realm can never name a real site.
constexpr std::array<option_row, 23> OPTION_ROWS = {{
    {"C", "cgi_pattern", "**.cgi$|**.pl$|**.php$"},
    {"E", "cgi_environment", NONE},
    {"G", "put_delete_passwords_file", NONE},
    {"I", "cgi_interpreter", NONE},
    {"P", "protect_uri", NONE},
    {"R", "authentication_domain", "example.com"},
    {"S", "ssi_pattern", "**.shtml$|**.shtm$"},
    {"a", "access_log_file", NONE},
    {"c", "ssl_chain_file", NONE},
    {"d", "enable_directory_listing", "yes"},
    {"e", "error_log_file", NONE},
    {"g", "global_passwords_file", NONE},
    {"i", "index_files", "index.html,index.htm,index.cgi"},
    {"k", "enable_keep_alive", "no"},
    {"l", "access_control_list", NONE},
    {"M", "max_request_size", "16384"},
    {"m", "extra_mime_types", NONE},
    {"p", "listening_ports", "8080"},
    {"r", "document_root", "."},
    {"s", "ssl_certificate", NONE},
    {"t", "num_threads", "10"},
    {"u", "run_as_user", NONE},
    {"w", "url_rewrite_patterns", NONE},
}};

const cfg_option* option_names_table() {
  return reinterpret_cast<const cfg_option*>(get_valid_option_names());
}

}  // namespace

void build_config_options() { option_table().assign(OPTION_ROWS.begin(), OPTION_ROWS.end()); }

const std::vector<option_row>& config_options() { return option_table(); }

std::uintptr_t start(const void* callback, const void* user_data,
                     const std::vector<std::string>& options) {
  std::uintptr_t context;
  {
    // The copies and then the null-ended array over them are released with this scope,
    // whatever the library returned (the array, declared first, goes last).
    std::vector<const char*> array;
    const std::vector<std::string> copies(options);
    array.reserve(copies.size() + 1);
    for (const std::string& option : copies) array.push_back(option.c_str());
    array.push_back(nullptr);
    context = detail::address_of(clib::call(
        _mg_start_,
        {clib::c_pointer(callback), clib::c_pointer(user_data), clib::c_pointer(array.data())}));
  }
  return context;
}

void stop(std::uintptr_t context) { clib::call(_mg_stop_, {detail::word(context)}); }

std::string get_option(std::uintptr_t context, std::string_view name) {
  clib::c_value found;
  {
    const std::string copy(name);
    found = clib::call(_mg_get_option_, {detail::word(context), clib::c_pointer(copy.c_str())});
  }
  return detail::text_at(found);
}

std::uintptr_t get_valid_option_names() {
  return detail::address_of(clib::call(_mg_get_valid_option_names_, {}));
}

kv_list get_options(std::uintptr_t context) {
  kv_list listing;
  // Asked whatever the context; what a null table would mean is ours to choose: no options.
  for (const cfg_option* entry = option_names_table();
       entry != nullptr && entry->short_name != nullptr; ++entry) {
    std::string short_name = detail::text_at(entry->short_name);
    std::string long_name = detail::text_at(entry->long_name);
    std::string current = context == 0 ? std::string() : get_option(context, short_name);
    listing.emplace_back(std::move(short_name), current);
    listing.emplace_back(std::move(long_name), std::move(current));
  }
  return listing;
}

void display_config(std::uintptr_t context) {
  if (context == 0) return;
  std::fputs("---- Server Configuration\n", stdout);
  for (const auto& [name, current] : get_options(context)) {
    if (name.size() <= 1) continue;
    std::printf("%-30s = %s\n", name.c_str(), std::get<std::string>(current).c_str());
  }
}

int modify_passwords_file(std::string_view file, std::string_view domain, std::string_view user,
                          std::string_view password) {
  int result;
  {
    const std::string file_copy(file), domain_copy(domain), user_copy(user),
        password_copy(password);
    result = detail::int_of(
        clib::call(_mg_modify_passwords_file_,
                   {clib::c_pointer(file_copy.c_str()), clib::c_pointer(domain_copy.c_str()),
                    clib::c_pointer(user_copy.c_str()), clib::c_pointer(password_copy.c_str())}));
  }
  return result;
}

}  // namespace mg
