// wake.cpp - knocks on our own listening sockets while the engine stops.
#include "wake.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "sockets.hpp"

namespace wake {
namespace {

struct endpoint {
  sockaddr_storage address{};
  socklen_t size = 0;
};

// Where a listening_ports entry can be reached from this host: its own address, or the
// loopback address of its family when it listens on every address.
bool parse_entry(std::string entry, endpoint& to) {
  while (!entry.empty() && (entry.back() == 's' || entry.back() == 'r')) entry.pop_back();
  const std::size_t colon = entry.rfind(':');
  std::string host = colon == std::string::npos ? "" : entry.substr(0, colon);
  const std::string port_text = colon == std::string::npos ? entry : entry.substr(colon + 1);
  const int port = std::atoi(port_text.c_str());
  if (port <= 0 || port > 65535) return false;
  if (!host.empty() && host.front() == '+') host.erase(0, 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (host.empty() || host == "0.0.0.0") host = "127.0.0.1";
  if (host == "::") host = "::1";
  auto* v4 = reinterpret_cast<sockaddr_in*>(&to.address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&to.address);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    to.size = sizeof *v4;
    return true;
  }
  if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    to.size = sizeof *v6;
    return true;
  }
  return false;
}

std::vector<endpoint> endpoints_of(const std::string& listening) {
  std::vector<endpoint> found;
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = listening.find(',', from);
    endpoint e;
    if (parse_entry(listening.substr(from, comma - from), e)) found.push_back(e);
    if (comma == std::string::npos) return found;
    from = comma + 1;
  }
}

void knock(const endpoint& e) {
  const int fd = socket(e.address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  (void)connect(fd, reinterpret_cast<const sockaddr*>(&e.address), e.size);
  close(fd);
}

// A connected stream socket that a listening socket of ours accepted: its own port is one of
// the listening ports.
bool is_accepted_client(int fd, const std::vector<endpoint>& listening) {
  int value = 0;
  socklen_t size = sizeof value;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &value, &size) != 0 || value != SOCK_STREAM) return false;
  size = sizeof value;
  if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &value, &size) != 0 || value != 0) return false;
  sockaddr_storage self{}, peer{};
  if (!sockets::ends_of(fd, self, peer)) return false;
  for (const endpoint& e : listening)
    if (sockets::port_of(self) == sockets::port_of(e.address)) return true;
  return false;
}

void shut_client_reads(const std::vector<endpoint>& listening) {
  sockets::each_descriptor([&](int fd) {
    if (is_accepted_client(fd, listening)) shutdown(fd, SHUT_RD);
    return true;
  });
}

}  // namespace

void stop_promptly(const std::string& listening, void (*stop)(void*), void* ctx) {
  const std::vector<endpoint> targets = endpoints_of(listening);
  std::atomic<bool> stopped{false};
  std::thread knocker([&] {
    // The first knock may land before the stop flag is set; it is then an empty connection
    // that a worker drops at once, and the next knock comes soon after.
    while (!stopped.load()) {
      for (const endpoint& e : targets) knock(e);
      shut_client_reads(targets);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  stop(ctx);
  stopped.store(true);
  knocker.join();
}

}  // namespace wake
