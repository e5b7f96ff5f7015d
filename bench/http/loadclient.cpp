// loadclient.cpp - a bounded HTTP load on 127.0.0.1 that reads every reply to the end of the
// connection and checks it. Replies carry no Content-Length and end when the server closes, so
// each request is one connection: connect, send, read until EOF, check.
//
//   loadclient PORT PATH CONNECTIONS SECONDS [WORDS | clockpage]
// prints "requests N failed N seconds S rate R" and exits 1 when any request failed. A good reply
// is the plug-in's header block and a page of WORDS items (default 20), or with `clockpage` a
// 200 reply whose body is clockpage's page, whatever headers the server adds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr std::string_view kHeader =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n";
constexpr std::string_view kEnd = "</ul>\n</body>\n</html>";
constexpr std::string_view kClockpage = "clockpage";

std::atomic<long> requests{0}, failures{0};
bool clockpage = false;
long expected_words = 20;
std::string heading;

int connect_local(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

std::size_t count_items(std::string_view page) {
  std::size_t n = 0;
  for (std::size_t at = page.find("\t<li>"); at != page.npos; at = page.find("\t<li>", at + 1)) ++n;
  return n;
}

// The plug-in's reply: the header block, then a page of the expected number of items.
bool wordshow_reply_is_good(std::string_view reply) {
  if (!reply.starts_with(kHeader)) return false;
  const std::string_view page = reply.substr(kHeader.size());
  return page.starts_with(heading) && page.ends_with(kEnd) &&
         count_items(page) == static_cast<std::size_t>(expected_words);
}

// A CGI reply: status 200 and clockpage's page as the body.
bool clockpage_reply_is_good(const std::string& reply, const std::regex& page) {
  const std::size_t end = reply.find("\r\n\r\n");
  return reply.starts_with("HTTP/1.1 200 ") && end != std::string::npos &&
         std::regex_match(reply.begin() + static_cast<long>(end) + 4, reply.end(), page);
}

bool one_request(int port, const std::string& request, std::string& reply, const std::regex& page) {
  const int fd = connect_local(port);
  if (fd < 0) return false;
  bool ok = send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size());
  reply.clear();
  static thread_local char buf[256 * 1024];
  for (ssize_t n; ok && (n = recv(fd, buf, sizeof buf, 0)) != 0;) {
    if (n < 0) ok = false;
    else reply.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return ok && (clockpage ? clockpage_reply_is_good(reply, page) : wordshow_reply_is_good(reply));
}

void worker(int port, const std::string& path, std::chrono::steady_clock::time_point end) {
  // One pattern per thread: matching never shares a regex object between threads.
  const std::regex page(
      "<html>\n<h1>CGI Compiled Test at '\\d{4}-\\d\\d-\\d\\d "
      "\\d\\d:\\d\\d:\\d\\d'</h1>\n</html>\n");
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                              (clockpage ? "Connection: close\r\n" : "") + "\r\n";
  std::string reply;
  while (std::chrono::steady_clock::now() < end) {
    if (!one_request(port, request, reply, page)) failures.fetch_add(1, std::memory_order_relaxed);
    requests.fetch_add(1, std::memory_order_relaxed);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: %s PORT PATH CONNECTIONS SECONDS [WORDS | clockpage]\n", argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const std::string path = argv[2];
  const int connections = std::atoi(argv[3]);
  const double seconds = std::atof(argv[4]);
  if (argc == 6 && argv[5] == kClockpage) clockpage = true;
  else if (argc == 6) expected_words = std::atol(argv[5]);
  heading = "<html>\n<body>\n<h1>Displaying " + std::to_string(expected_words) + " random words";
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(seconds));
  std::vector<std::thread> threads;
  for (int i = 0; i < connections; ++i) threads.emplace_back(worker, port, path, end);
  for (auto& t : threads) t.join();
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("requests %ld failed %ld seconds %.2f rate %.0f\n", requests.load(), failures.load(),
              elapsed, static_cast<double>(requests.load()) / elapsed);
  return failures.load() == 0 ? 0 : 1;
}
