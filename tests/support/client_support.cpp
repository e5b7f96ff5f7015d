// client_support.cpp - bounded reads and waits.
#include "client_support.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "loopback.hpp"

namespace client_support {

received receive_for(int fd, milliseconds limit) {
  received r;
  // One deadline covers all reads, so a server that trickles single bytes cannot stretch the
  // limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char chunk[4096];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return r;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return r;
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    // An orderly close (0) and an error such as a reset (below 0) both count as closed.
    if (n <= 0) {
      r.closed = true;
      return r;
    }
    r.bytes.append(chunk, static_cast<std::size_t>(n));
  }
}

received exchange_within(int port, const std::string& request, milliseconds limit) {
  const auto start = std::chrono::steady_clock::now();
  const int fd = test_support::connect_loopback(port);
  if (fd < 0) return {};
  test_support::send_all(fd, request);
  const auto spent =
      std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
  // Connecting and sending use up part of the limit: with 5000 ms and 200 ms spent, 4800 ms remain
  // for the reply.
  received r = receive_for(fd, limit - spent);
  close(fd);
  return r;
}

bool ends_within(pid_t pid, milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    siginfo_t info{};
    // WNOWAIT leaves the child to be collected by the caller. While it still runs the call also
    // returns 0, so only si_pid tells the two cases apart.
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid)
      return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
}

}  // namespace client_support
