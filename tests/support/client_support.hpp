// client_support.hpp - reads and exchanges bounded in time, for tests whose clients misbehave on
// purpose (silent, slow, not reading) over test_support's loopback connections.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace client_support {

using std::chrono::milliseconds;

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
