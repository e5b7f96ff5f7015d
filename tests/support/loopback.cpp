// loopback.cpp - the raw client.
#include "loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace test_support {
namespace {

std::string receive(int fd, std::size_t limit) {
  std::string reply;
  char chunk[65536];
  while (reply.size() < limit) {
    pollfd p{fd, POLLIN, 0};
    // The ten seconds apply to each wait, so a reply that keeps arriving may take longer in all.
    if (poll(&p, 1, 10000) <= 0) break;
    // Asks for no more than is still wanted: with a limit of 100 and 60 bytes held, at most 40.
    const ssize_t n = recv(fd, chunk, std::min(sizeof chunk, limit - reply.size()), 0);
    if (n <= 0) break;
    reply.append(chunk, static_cast<std::size_t>(n));
  }
  return reply;
}

// Needs a connected socket: connect has given it the local port, which is read here in network
// order.
int own_port(int fd) {
  sockaddr_in self{};
  socklen_t size = sizeof self;
  getsockname(fd, reinterpret_cast<sockaddr*>(&self), &size);
  return ntohs(self.sin_port);
}

}  // namespace

int connect_loopback(int port, int receive_buffer) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  if (receive_buffer > 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // close may overwrite errno, and callers look at the reason why connect failed.
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

bool send_all(int fd, std::string_view bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return, where SIGPIPE would end the test process.
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

std::string exchange(int port, std::string_view request, std::size_t limit, leaving how,
                     int* local_port) {
  const int fd = connect_loopback(port);
  if (fd < 0) return "(no connection)";
  if (local_port != nullptr) *local_port = own_port(fd);
  send_all(fd, request);  // the server may close early on bad input; the reply tells
  std::string reply = receive(fd, limit);
  // With the default limit npos a reply cannot reach the limit, so reset_at_limit then ends in a
  // plain close.
  if (how == leaving::resetting || (how == leaving::reset_at_limit && reply.size() >= limit)) {
    // Lingering switched on with a time of zero makes close drop the connection with a reset
    // instead of the normal shutdown.
    const linger hard{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  }
  close(fd);
  return reply;
}

}  // namespace test_support
