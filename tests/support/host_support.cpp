// host_support.cpp - child-process and socket helpers of the host tests.
#include "host_support.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "files.hpp"
#include "loopback.hpp"

namespace host_support {
namespace fs = std::filesystem;
using test_support::read_file;
namespace {

pid_t spawn(const fs::path& work_dir, const fs::path& program, const fs::path& dir,
            const std::vector<std::string>& args, const std::vector<std::string>& env) {
  // Unflushed output would otherwise be copied into the child and could appear twice.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // The status tells the failures apart: 126 for a folder that cannot be entered, 127 for a
  // program that cannot be run.
  if (chdir(work_dir.c_str()) != 0) _exit(126);
  // putenv keeps the pointer instead of copying the text; the child's copy of `env` stays in place
  // until execv.
  for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
  std::freopen((dir / "out").c_str(), "w", stdout);
  std::freopen((dir / "err").c_str(), "w", stderr);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

// Waits for the child with a deadline; kills it when the deadline passes.
int reap(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // The killed child is still collected, so no zombie remains. The -1 that follows is also the
      // result for a child ended by a signal.
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

fs::path temp_dir() { return test_support::temp_dir("plughost-test"); }

host start(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  return start_in(STAGE_DIR, PLUGHOST, args, env);
}

host start_in(const fs::path& work_dir, const fs::path& program,
              const std::vector<std::string>& args, const std::vector<std::string>& env) {
  host h;
  h.dir = temp_dir();
  // With port 0 the system chooses the port, and the host reports its choice through the port file
  // in its own folder.
  std::vector<std::string> all{"--listening_ports", "127.0.0.1:0", "--port-file",
                               (h.dir / "port").string()};
  all.insert(all.end(), args.begin(), args.end());
  h.pid = spawn(work_dir, program, h.dir, all, env);
  // Polls for about ten seconds at most, 500 rounds of 20 ms. The port stays 0 when none was
  // reported, which callers can test.
  for (int i = 0; i < 500 && h.port == 0; ++i) {
    const std::string ports = read_file(h.dir / "port");
    if (const auto colon = ports.find(':'); colon != std::string::npos)
      h.port = std::atoi(ports.c_str() + colon + 1);
    else std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // WNOHANG gives 0 while the host runs; any other result ends the wait early, as when start-up
    // fails.
    if (waitpid(h.pid, nullptr, WNOHANG) != 0) break;
  }
  return h;
}

finished stop(host& h) {
  finished f;
  // The check matters: kill with pid -1 would signal every process this user may signal. Setting
  // the pid to -1 below keeps a second stop from signalling again.
  if (h.pid > 0) {
    kill(h.pid, SIGTERM);
    f.status = reap(h.pid, std::chrono::seconds(30));
    h.pid = -1;
  }
  // Read after the host has ended, so the output is complete, and before the folder goes.
  f.out = read_file(h.dir / "out");
  f.err = read_file(h.dir / "err");
  fs::remove_all(h.dir);
  return f;
}

finished run_to_end(const std::vector<std::string>& args) {
  const fs::path dir = temp_dir();
  finished f;
  // Unlike start, this adds no port options: the program gets just the given arguments.
  f.status = reap(spawn(STAGE_DIR, PLUGHOST, dir, args, {}), std::chrono::seconds(30));
  f.out = read_file(dir / "out");
  f.err = read_file(dir / "err");
  fs::remove_all(dir);
  return f;
}

std::string exchange(int port, const std::string& request, int* local_port) {
  return test_support::exchange(port, request, std::string::npos, test_support::leaving::closing,
                                local_port);
}

std::string exchange_and_drop(int port, const std::string& request, std::size_t limit) {
  // The connection is reset even when the reply was shorter than `limit`.
  return test_support::exchange(port, request, limit, test_support::leaving::resetting);
}

}  // namespace host_support
