// child.cpp - forking, redirecting and collecting.
#include "child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace test_support {
namespace fs = std::filesystem;
namespace {

// A child killed by SIGALRM, signal 14, gives 142; -1 means that the wait itself failed.
int status_of(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs in the forked child, so a failure leaves through _exit, which does not flush stdio buffers
// or run exit handlers copied from the parent.
void redirect(int fd, const fs::path& file) {
  const int opened = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (opened < 0 || dup2(opened, fd) < 0) _exit(121);
  close(opened);
}

// The pointers lead into `texts`, which must outlive the result and stay unchanged; execve needs
// the null at the end.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& t : texts) result.push_back(t.data());
  result.push_back(nullptr);
  return result;
}

// Reads standard output and error together, so neither pipe fills while the other is read.
void drain(int out_fd, int err_fd, outcome& run) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open = 2;
  // Ends when both pipes have ended, or when ten seconds pass without an event on either.
  while (open > 0 && poll(fds, 2, 10000) > 0) {
    for (int i = 0; i < 2; ++i) {
      // A hang-up without data also sets revents; the read then returns 0, which is how the end of
      // a pipe is noticed.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        // poll skips negative descriptors, so an ended pipe does not wake the loop again.
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

int run_in_child(const fs::path& dir, const knobs& settings, const std::function<void()>& body,
                 unsigned limit_seconds) {
  // Text still buffered at the fork would be written by both processes.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(limit_seconds);
    if (chdir(dir.c_str()) != 0) _exit(120);
    for (const auto& [name, value] : settings) setenv(name.c_str(), value.c_str(), 1);
    redirect(STDOUT_FILENO, dir / "stdout");
    redirect(STDERR_FILENO, dir / "stderr");
    body();
    // Leaving here keeps the child from returning into the caller and running the rest of the
    // tests a second time.
    std::exit(0);
  }
  return status_of(pid);
}

outcome run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    input in, std::string_view given) {
  int out[2], err[2], feed[2];
  outcome run;
  if (pipe(out) != 0 || pipe(err) != 0 || pipe(feed) != 0) return run;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    if (in == input::closed) {
      close(STDIN_FILENO);
    } else {
      dup2(feed[0], STDIN_FILENO);
    }
    // The child must drop its own copy of feed[1], or a program reading its input to the end would
    // wait for itself.
    for (int fd : {out[0], out[1], err[0], err[1], feed[0], feed[1]}) close(fd);
    std::vector<std::string> args = argv, environment = env;
    execve(args[0].c_str(), pointers(args).data(), pointers(environment).data());
    _exit(127);
  }
  // While the parent held these write ends open, drain would see no end of file.
  close(out[1]);
  close(err[1]);
  close(feed[0]);
  // Small enough for the pipe's buffer: the program need not read it for this to return.
  if (in == input::given && ::write(feed[1], given.data(), given.size()) < 0)
    run.err = "(no input)";
  // For empty input this close is all it takes: the program's first read reports the end.
  close(feed[1]);
  drain(out[0], err[0], run);
  close(out[0]);
  close(err[0]);
  // Waiting comes after draining, because a program blocked on a full pipe would not end.
  run.status = status_of(pid);
  return run;
}

}  // namespace test_support
