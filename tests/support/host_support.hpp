// host_support.hpp - runs plughost as a child process, in the stage or in a folder of the
// test's own, and talks HTTP to it over 127.0.0.1 with raw sockets, so the tests see the exact
// bytes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace host_support {

struct host {
  pid_t pid = -1;
  int port = 0;
  std::filesystem::path dir;  // per-test temporary folder: port file, captured output
};

struct finished {
  int status = -1;  // exit status, or -1 when killed by a signal
  std::string out, err;
};

// A fresh temporary folder for one test.
std::filesystem::path temp_dir();
// Starts plughost in the stage on an ephemeral loopback port with the given extra arguments
// and waits until it listens. `env` entries are added to its environment ("NAME=value").
host start(const std::vector<std::string>& args, const std::vector<std::string>& env = {});
// As start, for the host program `program` run inside `work_dir`, which holds the lib/ and
// data/ folders the plug-ins open.
host start_in(const std::filesystem::path& work_dir, const std::filesystem::path& program,
              const std::vector<std::string>& args, const std::vector<std::string>& env = {});
// Sends SIGTERM and collects the exit status and output.
finished stop(host& h);
// Runs plughost to its end (for start-up failures), with a bounded wait.
finished run_to_end(const std::vector<std::string>& args);

// Sends the bytes, reads the reply until the server closes. `local_port` gets the client's port.
std::string exchange(int port, const std::string& request, int* local_port = nullptr);
// Reads at most `limit` bytes of the reply and then resets the connection.
std::string exchange_and_drop(int port, const std::string& request, std::size_t limit);

}  // namespace host_support
