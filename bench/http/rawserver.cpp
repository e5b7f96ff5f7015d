// rawserver.cpp - the ceiling for the HTTP benchmark: the same engine answering a page of the
// same shape and size as the plug-in's, from a handler written directly on CivetWeb that sends
// bytes built once at start-up with one mg_write.
//
//   rawserver PORT THREADS PORT_FILE [WORDS [WORD_FILE]]
// PORT 0 takes a free one, written to PORT_FILE; WORDS (default 20) list items, their words taken
// from WORD_FILE spread over the whole list (default: the word "benchmark"). Serves until SIGINT
// or SIGTERM.
#include <civetweb.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> words_of(const char* path) {
  std::vector<std::string> words;
  if (path != nullptr) {
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) words.push_back(line);
  }
  if (words.empty()) words.emplace_back("benchmark");
  return words;
}

// A page like the plug-in's: the words are picked by a fixed stride through the list, so their
// lengths average those of random draws.
std::string reply_bytes(long count, const std::vector<std::string>& words) {
  std::string page = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n";
  page += "<html>\n<body>\n<h1>Displaying " + std::to_string(count) +
          " random words (click refresh to regenerate list)</h1></br>\n<ul>\n";
  for (long i = 0; i < count; ++i)
    page += "\t<li>" + words[static_cast<std::size_t>(i * 7919) % words.size()] + "</li>\n";
  page += "</ul>\n</body>\n</html>";
  return page;
}

std::string reply;

int answer(mg_connection* conn, void*) {
  mg_write(conn, reply.data(), reply.size());
  return 200;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 6) {
    std::fprintf(stderr, "usage: %s PORT THREADS PORT_FILE [WORDS [WORD_FILE]]\n", argv[0]);
    return 2;
  }
  const long count = argc > 4 ? std::atol(argv[4]) : 20;
  reply = reply_bytes(count, words_of(argc > 5 ? argv[5] : nullptr));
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
