// client_support.hpp - clients that misbehave on purpose (silent, slow, not reading) and
// exchanges bounded in time, for the host's hardening tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace client_support {

using std::chrono::milliseconds;

// A connected socket to 127.0.0.1:port, or -1. A receive buffer size above 0 is set before
// connecting, so that a client that stops reading holds back little of a reply.
int open_connection(int port, int receive_buffer = 0);
bool send_text(int fd, const std::string& bytes);

struct received {
  std::string bytes;
  bool closed = false;  // the server closed the connection within the limit
};
// Reads until the server closes or `limit` has passed.
received receive_for(int fd, milliseconds limit);
// Connects, sends the request and reads the reply until the server closes or `limit` has
// passed; an unfinished reply is returned as far as it came, with `closed` false.
received exchange_within(int port, const std::string& request, milliseconds limit);

// Waits up to `limit` for the child to end, without collecting it; false when it still runs.
bool ends_within(pid_t pid, milliseconds limit);

}  // namespace client_support
