// sockets.hpp - the process's own sockets, looked up where the engine keeps one to itself that
// the library must reach: the clients of a stopping server, the client of a CGI script.
#pragma once

#include <sys/socket.h>

#include <functional>

namespace sockets {

// Calls visit(fd) for each descriptor the process holds, until visit returns false.
void each_descriptor(const std::function<bool(int)>& visit);
// Both ends of a connected socket; false for a descriptor that is no connected socket.
bool ends_of(int fd, sockaddr_storage& self, sockaddr_storage& peer);
// The port of an IPv4 or IPv6 address; -1 for any other family.
int port_of(const sockaddr_storage& address);

}  // namespace sockets
