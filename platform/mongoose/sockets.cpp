// sockets.cpp - walking the process's descriptors and reading a socket's two ends.
#include "sockets.hpp"

#include <dirent.h>
#include <netinet/in.h>

#include <cstdlib>

namespace sockets {

void each_descriptor(const std::function<bool(int)>& visit) {
  DIR* fds = opendir("/proc/self/fd");
  if (!fds) return;
  const int own = dirfd(fds);
  while (const dirent* entry = readdir(fds)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || end == entry->d_name || fd == own) continue;
    if (!visit(static_cast<int>(fd))) break;
  }
  closedir(fds);
}

bool ends_of(int fd, sockaddr_storage& self, sockaddr_storage& peer) {
  socklen_t self_size = sizeof self, peer_size = sizeof peer;
  return getsockname(fd, reinterpret_cast<sockaddr*>(&self), &self_size) == 0 &&
         getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) == 0;
}

int port_of(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET)
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return -1;
}

}  // namespace sockets
