// echo_host.hpp - plughost with the echo plug-in under /echo, as the host's tests over HTTP on
// 127.0.0.1 start it; stopping it checks the clean shutdown: status 0 and the plug-in's start
// and stop lines.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_support.hpp"

namespace echo_host {

inline const std::string OK_HEAD =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n";
inline const std::string LIFECYCLE = "init echo 'echo'\nexit echo 'echo'\n";

inline std::string get(const std::string& target, const std::string& headers = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: t\r\n" + headers + "\r\n";
}

// The fixture: a test starts the host with the options it needs; one that never started it
// stops nothing.
class EchoHostTest : public ::testing::Test {
 protected:
  void start(const std::vector<std::string>& extra, const std::vector<std::string>& env = {}) {
    std::vector<std::string> args{"--plugin", std::string("/echo=") + ECHO_PLUGIN};
    args.insert(args.end(), extra.begin(), extra.end());
    host = host_support::start(args, env);
    ASSERT_GT(host.port, 0) << "plughost did not start";
  }
  void TearDown() override {
    if (host.pid < 0) return;
    const host_support::finished f = host_support::stop(host);
    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(f.out, LIFECYCLE);
  }
  std::string ask(const std::string& request, int* local_port = nullptr) {
    return host_support::exchange(host.port, request, local_port);
  }
  host_support::host host;
};

}  // namespace echo_host
