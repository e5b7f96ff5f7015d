// loopback.hpp - a raw HTTP client on 127.0.0.1, so the tests see a server's exact bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace test_support {

// How the client leaves once it has read the reply.
enum class leaving {
  closing,         // a plain close
  reset_at_limit,  // a reset when the limit was reached, else a plain close
  resetting,       // a reset, as a client that vanishes does
};

// A connected socket to 127.0.0.1:port, or -1. A receive buffer size above 0 is set before
// connecting, so that a client that stops reading holds back little of a reply.
// A failed connect leaves its errno (ECONNREFUSED when nothing listens).
int connect_loopback(int port, int receive_buffer = 0);

// Sends all the bytes; false when the connection failed first.
bool send_all(int fd, std::string_view bytes);

// Sends `request` and reads the reply until the server closes, `limit` bytes have come or ten
// seconds pass without data. "(no connection)" when nothing listens. `local_port`, when given,
// gets the client's own port.
std::string exchange(int port, std::string_view request, std::size_t limit = std::string::npos,
                     leaving how = leaving::reset_at_limit, int* local_port = nullptr);

}  // namespace test_support
