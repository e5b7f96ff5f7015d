// options.cpp - the library's 23 options, their defaults and the engine options they map to.
#include "options.hpp"

#include <cstring>

#include "mongoose.h"

namespace options {
namespace {

// The table that callers see; the row after the last is the end marker.
constinit const cfg_option TABLE[COUNT + 1] = {
    {"C", "cgi_pattern", "**.cgi$|**.pl$|**.php$"},
    {"E", "cgi_environment", nullptr},
    {"G", "put_delete_passwords_file", nullptr},
    {"I", "cgi_interpreter", nullptr},
    {"P", "protect_uri", nullptr},
    {"R", "authentication_domain", "example.com"},
    {"S", "ssi_pattern", "**.shtml$|**.shtm$"},
    {"a", "access_log_file", nullptr},
    {"c", "ssl_chain_file", nullptr},
    {"d", "enable_directory_listing", "yes"},
    {"e", "error_log_file", nullptr},
    {"g", "global_passwords_file", nullptr},
    {"i", "index_files", "index.html,index.htm,index.cgi"},
    {"k", "enable_keep_alive", "no"},
    {"l", "access_control_list", nullptr},
    {"M", "max_request_size", "16384"},
    {"m", "extra_mime_types", nullptr},
    {"p", "listening_ports", "8080"},
    {"r", "document_root", "."},
    {"s", "ssl_certificate", nullptr},
    {"t", "num_threads", "10"},
    {"u", "run_as_user", nullptr},
    {"w", "url_rewrite_patterns", nullptr},
    {nullptr, nullptr, nullptr},
};

// Options beyond the table, known by long name only. request_timeout_ms bounds how long the
// engine waits on a client: for the bytes of a request, and for a write to make progress.
// cgi_timeout_ms bounds how long a CGI script may take no input and give no output.
constinit const cfg_option UNLISTED[ROWS - COUNT] = {
    {"", "request_timeout_ms", "10000"},
    {"", CGI_TIMEOUT, "30000"},
};

const cfg_option& row_of(std::size_t row) {
  return row < COUNT ? TABLE[row] : UNLISTED[row - COUNT];
}

// CivetWeb's names, row by row; most options kept their names there. Null for the library's
// own options, which the engine does not know.
constinit const char* const ENGINE_NAMES[ROWS] = {
    "cgi_pattern",
    "cgi_environment",
    "put_delete_auth_file",
    "cgi_interpreter",
    "protect_uri",
    "authentication_domain",
    "ssi_pattern",
    "access_log_file",
    "ssl_certificate_chain",
    "enable_directory_listing",
    "error_log_file",
    "global_auth_file",
    "index_files",
    "enable_keep_alive",
    "access_control_list",
    "max_request_size",
    "extra_mime_types",
    "listening_ports",
    "document_root",
    "ssl_certificate",
    "num_threads",
    "run_as_user",
    "url_rewrite_patterns",
    "request_timeout_ms",
    nullptr,
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One entry of a listening_ports list with its port number, the last run of digits that is
// followed by nothing but the 's' / 'r' flags, replaced.
std::string replace_port(const std::string& entry, int port) {
  std::size_t end = entry.size();
  while (end > 0 && (entry[end - 1] == 's' || entry[end - 1] == 'r')) --end;
  std::size_t begin = end;
  while (begin > 0 && is_digit(entry[begin - 1])) --begin;
  if (begin == end) return entry;
  return entry.substr(0, begin) + std::to_string(port) + entry.substr(end);
}

std::vector<std::string> split_commas(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = text.find(',', from);
    parts.push_back(text.substr(from, comma - from));
    if (comma == std::string::npos) return parts;
    from = comma + 1;
  }
}

}  // namespace

const cfg_option* table() { return TABLE; }

std::optional<std::size_t> find(const char* name) {
  if (!name || !*name) return std::nullopt;
  for (std::size_t row = 0; row < ROWS; ++row) {
    if (std::strcmp(name, row_of(row).short_name) == 0 ||
        std::strcmp(name, row_of(row).long_name) == 0)
      return row;
  }
  return std::nullopt;
}

const char* long_name(std::size_t row) { return row_of(row).long_name; }

bool takes_milliseconds(std::size_t row) { return row >= COUNT; }

bool is_switch(std::size_t row) {
  const char* value = row_of(row).default_value;
  return value && (std::strcmp(value, "yes") == 0 || std::strcmp(value, "no") == 0);
}

values defaults() {
  values v(ROWS);
  for (std::size_t row = 0; row < ROWS; ++row)
    if (row_of(row).default_value) v[row] = row_of(row).default_value;
  return v;
}

std::vector<std::string> engine_options(const values& given) {
  std::vector<std::string> pairs;
  for (std::size_t row = 0; row < ROWS; ++row) {
    // An empty value stands for "not set": the engine refuses empty values of some options.
    if (!given[row] || given[row]->empty() || !ENGINE_NAMES[row]) continue;
    pairs.emplace_back(ENGINE_NAMES[row]);
    pairs.push_back(*given[row]);
  }
  return pairs;
}

std::string with_bound_ports(const std::string& ports, const std::vector<int>& bound) {
  const std::vector<std::string> entries = split_commas(ports);
  if (entries.size() != bound.size()) return ports;
  std::string text;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) text += ',';
    text += replace_port(entries[i], bound[i]);
  }
  return text;
}

}  // namespace options
