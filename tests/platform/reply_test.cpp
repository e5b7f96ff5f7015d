// reply_test.cpp - replies that a callback writes itself, in this process: gathered writes,
// and the end of the connection after such a reply, also with keep-alive on.
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "client_support.hpp"
#include "mongoose.h"

namespace {

namespace cs = client_support;
using std::chrono::milliseconds;

const std::string HEAD = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n";

// /pieces: the head and a body in three writes, each result noted in the body's last line;
// /silent: answered without a byte; anything else is left to the engine (a 404 reply here).
void* answer(mg_event event, mg_connection* conn, const mg_request_info* info) {
  if (event != MG_NEW_REQUEST) return nullptr;
  if (std::strcmp(info->uri, "/pieces") == 0) {
    const int a = mg_write(conn, HEAD.data(), HEAD.size());
    const int b = mg_write(conn, "one,", 4);
    const int c = mg_write(conn, "two", 3);
    const std::string results =
        "\n" + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + "\n";
    mg_write(conn, results.data(), results.size());
    return conn;
  }
  if (std::strcmp(info->uri, "/silent") == 0) return conn;
  return nullptr;
}

class KeepAliveServer : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* options[] = {
        "listening_ports", "127.0.0.1:0", "enable_keep_alive", "yes", "document_root",
        "/nonexistent",    nullptr};
    ctx = mg_start(answer, nullptr, options);
    ASSERT_NE(ctx, nullptr);
    const std::string ports = mg_get_option(ctx, "listening_ports");
    port = std::stoi(ports.substr(ports.find(':') + 1));
  }
  void TearDown() override { mg_stop(ctx); }
  mg_context* ctx = nullptr;
  int port = 0;
};

std::string get(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: t\r\n\r\n"; }

TEST_F(KeepAliveServer, WrittenReplyIsWholeAndEndsItsConnection) {
  const cs::received r =
      cs::exchange_within(port, get("/pieces") + get("/pieces"), milliseconds(5000));
  EXPECT_TRUE(r.closed);
  EXPECT_EQ(r.bytes, HEAD + "one,two\n" + std::to_string(HEAD.size()) + " 4 3\n");
}

TEST_F(KeepAliveServer, AnswerWithoutBytesEndsItsConnection) {
  const cs::received r =
      cs::exchange_within(port, get("/silent") + get("/missing"), milliseconds(5000));
  EXPECT_TRUE(r.closed);
  EXPECT_EQ(r.bytes, "");
}

}  // namespace
