// rawserver.cpp - the ceiling for the throughput benchmark: the same engine answering the same
// bytes as the plug-in's default page, from a handler written directly on CivetWeb.
//
//   rawserver PORT THREADS PORT_FILE   (PORT 0 takes a free one, written to PORT_FILE; serves
//   until SIGINT or SIGTERM)
#include <civetweb.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

std::string reply_bytes() {
  std::string page = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n";
  page +=
      "<html>\n<body>\n<h1>Displaying 20 random words (click refresh to regenerate list)"
      "</h1></br>\n<ul>\n";
  for (int i = 0; i < 20; ++i) page += "\t<li>benchmark</li>\n";
  page += "</ul>\n</body>\n</html>";
  return page;
}

const std::string& reply() {
  static const std::string bytes = reply_bytes();
  return bytes;
}

int answer(mg_connection* conn, void*) {
  mg_write(conn, reply().data(), reply().size());
  return 200;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PORT THREADS PORT_FILE\n", argv[0]);
    return 2;
  }
  const std::string ports = std::string("127.0.0.1:") + argv[1];
  const char* options[] = {"listening_ports", ports.c_str(), "num_threads", argv[2], nullptr};
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  mg_init_library(0);
  mg_callbacks callbacks{};
  mg_context* ctx = mg_start(&callbacks, nullptr, options);
  if (ctx == nullptr) {
    std::fprintf(stderr, "rawserver: could not listen on %s\n", ports.c_str());
    return 1;
  }
  mg_set_request_handler(ctx, "/", answer, nullptr);
  mg_server_port bound{};
  if (mg_get_server_ports(ctx, 1, &bound) == 1) std::ofstream(argv[3]) << bound.port << "\n";
  int signal_number = 0;
  sigwait(&stop, &signal_number);
  mg_stop(ctx);
  mg_exit_library();
  return 0;
}
