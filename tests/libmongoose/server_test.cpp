// server_test.cpp - the binding against the real web-server library: a server started with
// options on 127.0.0.1 answers HTTP through a callback that uses the binding, lists its options
// and stops; a passwords file edited through the binding guards a folder with digest auth.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fake_child.hpp"
#include "libmongoose/libmongoose.hpp"
#include "loopback.hpp"
#include "mongoose.h"

#if defined(__SANITIZE_ADDRESS__)
// Debian's CivetWeb 1.15 loses the copy of the user name it makes for each request that passes
// digest auth (4 bytes for "ann"); that is the engine's, not ours, so only its leaks are excused.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcivetweb.so\n"; }
#endif

namespace {

// Answers every request with the text reply header and what the binding read of the request.
void* answer(mg_event event, mg_connection* conn, const mg_request_info*) {
  if (event != MG_NEW_REQUEST) return nullptr;
  const mg::kv_list request = mg::parse_request(conn, 1);
  std::string body;
  for (const char* key : {"request_method", "uri", "query_string", "remote_ip_addr"})
    body += std::get<std::string>(mg::kvget(request, std::string(key), std::string())) + " ";
  const auto headers =
      std::get<mg::header_list>(mg::kvget(request, std::string("http_headers"), mg::header_list()));
  body += std::get<std::string>(mg::kvget(headers, std::string("X-Test"), std::string("none")));
  mg::write(conn, mg::STANDARD_TEXT_REPLY());
  mg::write(conn, body);
  return conn;
}

int port_of(const std::string& listening) {
  return std::stoi(listening.substr(listening.rfind(':') + 1));
}

std::string padded(const std::string& name) {
  return name + std::string(name.size() < 30 ? 30 - name.size() : 0, ' ');
}

class RealLibraryTest : public child::ChildTest {};

TEST_F(RealLibraryTest, StartedServerAnswersListsItsOptionsAndStops) {
  ASSERT_EQ(
      run(REAL_MONGOOSE, {},
          [] {
            mg::load();
            const std::uintptr_t ctx = mg::start(reinterpret_cast<const void*>(&answer), nullptr,
                                                 {"listening_ports", "127.0.0.1:0", "num_threads",
                                                  "2", "authentication_domain", "wordshow.test"});
            if (ctx == 0) return std::string("no server");
            const int port = port_of(mg::get_option(ctx, "listening_ports"));
            std::string r = mg::get_option(ctx, "p") + "\n";
            r += test_support::exchange(
                     port, "GET /some/where?num_words=5&x=%41 HTTP/1.0\r\nX-Test: yes\r\n\r\n") +
                 "\n";
            for (const auto& [name, value] : mg::get_options(ctx))
              r += name + "=" + std::get<std::string>(value) + ",";
            r += "\n";
            mg::display_config(ctx);
            mg::stop(ctx);
            const bool refused = test_support::connect_loopback(port) < 0 && errno == ECONNREFUSED;
            return r + std::to_string(refused);
          }),
      0);
  std::istringstream report_lines(report());
  std::string listening;
  std::getline(report_lines, listening);
  ASSERT_EQ(listening.rfind("127.0.0.1:", 0), 0u) << report();
  const std::string rest = report().substr(listening.size() + 1);

  const std::vector<std::pair<std::string, std::string>> options = {
      {"C", "cgi_pattern"},
      {"E", "cgi_environment"},
      {"G", "put_delete_passwords_file"},
      {"I", "cgi_interpreter"},
      {"P", "protect_uri"},
      {"R", "authentication_domain"},
      {"S", "ssi_pattern"},
      {"a", "access_log_file"},
      {"c", "ssl_chain_file"},
      {"d", "enable_directory_listing"},
      {"e", "error_log_file"},
      {"g", "global_passwords_file"},
      {"i", "index_files"},
      {"k", "enable_keep_alive"},
      {"l", "access_control_list"},
      {"M", "max_request_size"},
      {"m", "extra_mime_types"},
      {"p", "listening_ports"},
      {"r", "document_root"},
      {"s", "ssl_certificate"},
      {"t", "num_threads"},
      {"u", "run_as_user"},
      {"w", "url_rewrite_patterns"}};
  const std::vector<std::string> values = {"**.cgi$|**.pl$|**.php$",
                                           "",
                                           "",
                                           "",
                                           "",
                                           "wordshow.test",
                                           "**.shtml$|**.shtm$",
                                           "",
                                           "",
                                           "yes",
                                           "",
                                           "",
                                           "index.html,index.htm,index.cgi",
                                           "no",
                                           "",
                                           "16384",
                                           "",
                                           listening,
                                           ".",
                                           "",
                                           "2",
                                           "",
                                           ""};
  std::string listing, display = "---- Server Configuration\n";
  for (std::size_t i = 0; i < options.size(); ++i) {
    listing += options[i].first + "=" + values[i] + "," + options[i].second + "=" + values[i] + ",";
    display += padded(options[i].second) + " = " + values[i] + "\n";
  }
  EXPECT_EQ(rest,
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n"
            "GET /some/where num_words=5&x=%41 127.0.0.1 yes\n" +
                listing + "\n1");
  EXPECT_EQ(out(), display);
}

// A digest request through curl: its status code, and the body of a 200 reply after it.
std::string fetch(int port, const std::string& credentials) {
  std::filesystem::remove("body");
  std::string command = "curl -s --noproxy '*' --max-time 10 -o body -w '%{http_code}' ";
  if (!credentials.empty()) command += "--digest -u '" + credentials + "' ";
  command += "http://127.0.0.1:" + std::to_string(port) + "/secret.txt";
  std::string code;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[64];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      code.append(buffer, n);
    pclose(pipe);
  }
  return code == "200" ? code + " " + child::read_file("body") : code;
}

TEST_F(RealLibraryTest, PasswordsFileEditsGuardTheServer) {
  std::filesystem::create_directories(dir / "www");
  std::ofstream(dir / "www" / "secret.txt") << "top secret\n";
  const std::string passwords = (dir / "passwords").string();
  const std::string root = (dir / "www").string();
  ASSERT_EQ(run(REAL_MONGOOSE, {},
                [&] {
                  mg::load();
                  std::string r = std::to_string(
                      mg::modify_passwords_file(passwords, "example.com", "ann", "pw1"));
                  const std::uintptr_t ctx = mg::start(
                      nullptr, nullptr,
                      {"listening_ports", "127.0.0.1:0", "document_root", root,
                       "global_passwords_file", passwords, "authentication_domain", "example.com"});
                  if (ctx == 0) return std::string("no server");
                  const int port = port_of(mg::get_option(ctx, "p"));
                  const auto step = [&](const char* user, const char* password) {
                    r += "\n" + std::string(user) + "=" + password + " " +
                         std::to_string(
                             mg::modify_passwords_file(passwords, "example.com", user, password));
                  };
                  const auto ask = [&](const std::string& credentials) {
                    r += "\n" + credentials + " " + fetch(port, credentials);
                  };
                  ask("");
                  ask("ann:pw1");
                  ask("ann:wrong");
                  step("ann", "pw2");  // change
                  step("bob", "pw3");  // add
                  ask("ann:pw1");
                  ask("ann:pw2");
                  step("ann", "");  // delete
                  ask("ann:pw2");
                  ask("bob:pw3");
                  mg::stop(ctx);
                  return r;
                }),
            0);
  EXPECT_EQ(report(),
            "1\n"
            " 401\n"
            "ann:pw1 200 top secret\n\n"
            "ann:wrong 401\n"
            "ann=pw2 1\n"
            "bob=pw3 1\n"
            "ann:pw1 401\n"
            "ann:pw2 200 top secret\n\n"
            "ann= 1\n"
            "ann:pw2 401\n"
            "bob:pw3 200 top secret\n");
}

}  // namespace
