// hardening_test.cpp - plughost under bad clients and bad options, over real HTTP on
// 127.0.0.1: keep-alive, stalled and silent clients, error replies, signals.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client_support.hpp"
#include "echo_host.hpp"
#include "files.hpp"
#include "host_support.hpp"
#include "loopback.hpp"

namespace {

namespace cs = client_support;
namespace hs = host_support;
using std::chrono::milliseconds;

using echo_host::get;
using echo_host::LIFECYCLE;
using echo_host::OK_HEAD;

const std::string SAME = OK_HEAD + "same_library=1\n";

// The host with the echo plug-in under /echo and the options each test gives.
class Hardened : public echo_host::EchoHostTest {};

// The plug-in's reply has no length: with keep-alive on, the engine must still end the
// connection after it, and a second request sent on the same connection gets no reply.
TEST_F(Hardened, KeepAliveEndsAPluginReplyWithItsConnection) {
  start({"--enable_keep_alive", "yes"});
  const cs::received r =
      cs::exchange_within(host.port, get("/echo/same") + get("/echo/same"), milliseconds(5000));
  EXPECT_TRUE(r.closed);
  EXPECT_EQ(r.bytes, SAME);
}

// A reply the engine frames itself (a file with its length) keeps the connection.
TEST_F(Hardened, KeepAliveStillCarriesFramedRepliesOnOneConnection) {
  const std::filesystem::path dir = hs::temp_dir();
  test_support::write_file(dir / "page.txt", "file body\n");
  start({"--enable_keep_alive", "yes"}, {"ECHO_FILE=" + (dir / "page.txt").string()});
  const std::string reply = ask(get("/echo/file") + get("/echo/file"));
  const std::regex framed("HTTP/1\\.1 200 OK\r\n[^]*?\r\n\r\nfile body\n");
  EXPECT_EQ(std::distance(std::sregex_iterator(reply.begin(), reply.end(), framed),
                          std::sregex_iterator()),
            2)
      << reply;
  std::filesystem::remove_all(dir);
}

// A client that asks for a big reply and reads nothing must not keep the only worker: its
// request ends once a write has made no progress for request_timeout_ms.
TEST_F(Hardened, StalledReaderFreesItsThread) {
  start({"--num_threads", "1", "--request_timeout_ms", "1000"});
  const int stalled = test_support::connect_loopback(host.port, 4096);
  ASSERT_GE(stalled, 0);
  ASSERT_TRUE(test_support::send_all(stalled, get("/echo/big")));
  EXPECT_EQ(cs::exchange_within(host.port, get("/echo/same"), milliseconds(10000)).bytes, SAME);
  const cs::received cut = cs::receive_for(stalled, milliseconds(10000));
  EXPECT_TRUE(cut.closed);
  EXPECT_EQ(cut.bytes.substr(0, OK_HEAD.size()), OK_HEAD);
  EXPECT_LT(cut.bytes.size(), 256u * 64 * 1024);
  close(stalled);
}

// With the host's default options, 100 connections that send nothing leave every normal
// request answered within 2 s while they stay open.
TEST_F(Hardened, SilentConnectionsLeaveRequestsAnswered) {
  start({});
  std::vector<int> silent;
  for (int i = 0; i < 100; ++i) silent.push_back(test_support::connect_loopback(host.port));
  std::this_thread::sleep_for(milliseconds(200));
  for (int round = 0; round < 8; ++round) {
    const cs::received r = cs::exchange_within(host.port, get("/echo/same"), milliseconds(2000));
    EXPECT_TRUE(r.closed) << "round " << round;
    EXPECT_EQ(r.bytes, SAME) << "round " << round;
    std::this_thread::sleep_for(milliseconds(300));
  }
  for (const int fd : silent) close(fd);
}

TEST_F(Hardened, SilentConnectionIsDroppedAfterTheRequestTimeout) {
  start({"--request_timeout_ms", "1000"});
  const int fd = test_support::connect_loopback(host.port);
  const cs::received r = cs::receive_for(fd, milliseconds(10000));
  EXPECT_TRUE(r.closed);
  EXPECT_EQ(r.bytes, "");
  close(fd);
}

std::string without_date(const std::string& reply) {
  return std::regex_replace(reply, std::regex("\r\nDate: [^\r\n]*\r\n"), "\r\nDate: -\r\n");
}

std::string error_reply(const std::string& status_line, const std::string& body) {
  return status_line +
         "\r\nCache-Control: no-cache, no-store, must-revalidate, private, max-age=0\r\n"
         "Expires: 0\r\nPragma: no-cache\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Date: -\r\nConnection: close\r\n\r\n" +
         body;
}

// A request line whose target holds a blank puts the rest of the line in the place of the
// HTTP version; none of it may reach the status line or a header of the error reply.
TEST_F(Hardened, ErrorRepliesCarryNoRequestBytes) {
  start({});
  const std::string bad =
      error_reply("HTTP/1.0 400 Bad Request", "Error 400: Bad Request\nBad request");
  struct row {
    const char* request;
    std::string reply;
  };
  const row rows[] = {
      {"GET /a b HTTP/1.1\r\nSet-Cookie: evil=1\r\n\r\n", bad},
      {"GET /a Set-Cookie:evil=1\r\n\r\n", bad},
      {"GET /a HTTP/9.9\r\nSet-Cookie: evil=1\r\n\r\n",
       error_reply("HTTP/1.0 505 HTTP Version not supported",
                   "Error 505: HTTP Version not supported\nBad HTTP version: [9.9]")},
      {"GET /missing HTTP/1.1\r\nSet-Cookie: evil=1\r\n\r\n",
       error_reply("HTTP/1.1 404 Not Found", "Error 404: Not Found\nNot found")},
  };
  for (const row& r : rows) EXPECT_EQ(without_date(ask(r.request)), r.reply) << r.request;
}

// Each stop signal ends the host with the stop lines, within a second even while a client
// holds a connection open without sending.
TEST_F(Hardened, StopSignalsStopPromptlyWithTheStopLine) {
  const std::string root = (std::filesystem::canonical(STAGE_DIR) / "www").string();
  for (const auto& [signal_number, name] :
       {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGINT, "SIGINT"}, std::pair{SIGHUP, "SIGHUP"}}) {
    start({});
    const int idle = test_support::connect_loopback(host.port);
    std::this_thread::sleep_for(milliseconds(100));
    kill(host.pid, signal_number);
    EXPECT_TRUE(cs::ends_within(host.pid, milliseconds(1000))) << name;
    const hs::finished f = hs::stop(host);
    EXPECT_EQ(f.status, 0) << name;
    EXPECT_EQ(f.out, LIFECYCLE) << name;
    EXPECT_EQ(f.err, "plughost: listening on 127.0.0.1:" + std::to_string(host.port) +
                         ", document root " + root + "\nplughost: stopping on " + name + "\n");
    close(idle);
  }
}

TEST(PlughostOptions, BadValuesGiveOneLineAndStatusOne) {
  struct row {
    std::vector<std::string> args;
    std::string err;
  };
  const row rows[] = {
      {{"--listening_ports", ""}, "libmongoose: no port to listen on: listening_ports is empty\n"},
      {{"--listening_ports="}, "libmongoose: no port to listen on: listening_ports is empty\n"},
      {{"-p", ""}, "libmongoose: no port to listen on: listening_ports is empty\n"},
      {{"--enable_keep_alive", "maybe"},
       "libmongoose: enable_keep_alive takes yes or no, not 'maybe'\n"},
      {{"-d", "on"}, "libmongoose: enable_directory_listing takes yes or no, not 'on'\n"},
      {{"--port-file", "/nonexistent/folder/port"},
       "plughost: cannot write the port file '/nonexistent/folder/port': no such folder\n"},
  };
  for (const row& r : rows) {
    const hs::finished f = hs::run_to_end(r.args);
    EXPECT_EQ(f.status, 1) << r.args[0];
    EXPECT_EQ(f.err, r.err);
    EXPECT_EQ(f.out, "");
  }
}

TEST(PlughostOptions, VersionNamesTheHostAndTheEngine) {
  for (const char* flag : {"--version", "-V"}) {
    const hs::finished f = hs::run_to_end({flag});
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(f.out, "plughost 1.0\nlibmongoose over CivetWeb 1.15\n");
    EXPECT_EQ(f.err, "");
  }
}

}  // namespace
