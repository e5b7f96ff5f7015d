// host_support.cpp - child-process and socket helpers of the host tests.
#include "host_support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace host_support {
namespace fs = std::filesystem;
namespace {

// A file that cannot be opened reads as an empty string, so start can poll for the port file
// before it exists.
std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// The parent gets the child's pid at once, or -1 when fork fails. The child does not come back
// from here: it turns into the host or leaves through _exit, with 126 when chdir fails and 127
// when execv does.
pid_t spawn(const fs::path& dir, const std::vector<std::string>& args,
            const std::vector<std::string>& env) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (chdir(STAGE_DIR) != 0) _exit(126);
  // putenv keeps the pointer it is given; env outlives the loop, and execv hands the changed
  // environment to the host.
  for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
  // Redirecting before execv lets the host inherit both files as its output. The folder must be an
  // absolute path, because chdir has already happened.
  std::freopen((dir / "out").c_str(), "w", stdout);
  std::freopen((dir / "err").c_str(), "w", stderr);
  std::vector<char*> argv{const_cast<char*>(PLUGHOST)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(PLUGHOST, argv.data());
  _exit(127);
}

// Waits for the child with a deadline; kills it when the deadline passes.
int reap(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  // With WNOHANG, 0 means the child is still running.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Death by a signal gives -1, as a timeout does, so it cannot pass for an exit status.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int connect_loopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void send_all(int fd, const std::string& bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; SIGPIPE would end the whole
    // test process.
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;  // the server may close early on bad input; the reply tells
    sent += static_cast<std::size_t>(n);
  }
}

// Reads until the peer closes, `limit` bytes arrive or ten seconds pass without data.
std::string receive(int fd, std::size_t limit) {
  std::string reply;
  char chunk[4096];
  // The limit is checked between chunks, so the reply can exceed it by up to 4095 bytes.
  while (reply.size() < limit) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    reply.append(chunk, static_cast<std::size_t>(n));
  }
  return reply;
}

}  // namespace

fs::path temp_dir() {
  // mkdtemp writes the final name over the six X characters, so it needs a mutable string.
  std::string name = (fs::temp_directory_path() / "plughost-test-XXXXXX").string();
  return mkdtemp(name.data());
}

// Port 0 lets the system choose a free port, and the port file tells which. Polling lasts about
// ten seconds (500 rounds of 20 ms); port stays 0 if no address turns up.
host start(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  host h;
  h.dir = temp_dir();
  std::vector<std::string> all{"--listening_ports", "127.0.0.1:0", "--port-file",
                               (h.dir / "port").string()};
  all.insert(all.end(), args.begin(), args.end());
  h.pid = spawn(h.dir, all, env);
  for (int i = 0; i < 500 && h.port == 0; ++i) {
    const std::string ports = slurp(h.dir / "port");
    if (const auto colon = ports.find(':'); colon != std::string::npos)
      h.port = std::atoi(ports.c_str() + colon + 1);
    else std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (waitpid(h.pid, nullptr, WNOHANG) != 0) break;
  }
  return h;
}

// The output files are read after the wait for the child, and before their folder is removed.
finished stop(host& h) {
  finished f;
  if (h.pid > 0) {
    kill(h.pid, SIGTERM);
    f.status = reap(h.pid, std::chrono::seconds(30));
    h.pid = -1;
  }
  f.out = slurp(h.dir / "out");
  f.err = slurp(h.dir / "err");
  fs::remove_all(h.dir);
  return f;
}

finished run_to_end(const std::vector<std::string>& args) {
  const fs::path dir = temp_dir();
  finished f;
  f.status = reap(spawn(dir, args, {}), std::chrono::seconds(30));
  f.out = slurp(dir / "out");
  f.err = slurp(dir / "err");
  fs::remove_all(dir);
  return f;
}

std::string exchange(int port, const std::string& request, int* local_port) {
  const int fd = connect_loopback(port);
  if (fd < 0) return "(no connection)";
  if (local_port) {
    sockaddr_in self{};
    socklen_t size = sizeof self;
    getsockname(fd, reinterpret_cast<sockaddr*>(&self), &size);
    *local_port = ntohs(self.sin_port);
  }
  send_all(fd, request);
  std::string reply = receive(fd, std::string::npos);
  close(fd);
  return reply;
}

// Stops reading near the limit, so a longer reply is cut off while the server may still be
// sending.
std::string exchange_and_drop(int port, const std::string& request, std::size_t limit) {
  const int fd = connect_loopback(port);
  if (fd < 0) return "(no connection)";
  send_all(fd, request);
  std::string reply = receive(fd, limit);
  linger hard{1, 0};  // close with a reset, as a client that vanishes does
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close(fd);
  return reply;
}

}  // namespace host_support
