// clockpage_test.cpp - the CGI page run as a process under a fixed clock and time zone.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

enum class Input { Empty, Closed, Body };

struct Outcome {  // what one run of the program gave
  std::string out, err;
  int status = -1;
};

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& t : texts) result.push_back(t.data());
  result.push_back(nullptr);
  return result;
}

void drain(int out_fd, int err_fd, Outcome& run) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open = 2;
  while (open > 0 && poll(fds, 2, 10000) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

// Runs clockpage with its clock frozen at `when` (seconds since the epoch, or a local
// "YYYY-MM-DD hh:mm:ss") in time zone `tz`, with extra arguments and environment and the given
// standard input.
Outcome run_clockpage(const std::string& when, const std::string& tz,
                      std::vector<std::string> args = {}, std::vector<std::string> env = {},
                      Input input = Input::Empty) {
  args.insert(args.begin(), CLOCKPAGE);
  env.push_back("TZ=" + tz);
  if (when.find(' ') == std::string::npos) env.push_back("FAKETIME_FMT=%s");
  env.push_back("FAKETIME=" + when);
  env.push_back(std::string("LD_PRELOAD=") + FAKETIME_LIB);
  env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");  // the time library is preloaded first
  int out[2], err[2], in[2];
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  EXPECT_EQ(pipe(in), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    if (input == Input::Closed) {
      close(STDIN_FILENO);
    } else {
      dup2(in[0], STDIN_FILENO);
    }
    for (int fd : {out[0], out[1], err[0], err[1], in[0], in[1]}) close(fd);
    auto argv = pointers(args);
    auto envp = pointers(env);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  close(in[0]);
  if (input == Input::Body) {
    const std::string body = "num_words=5&x=y";
    EXPECT_EQ(::write(in[1], body.data(), body.size()), static_cast<ssize_t>(body.size()));
  }
  close(in[1]);
  Outcome run;
  drain(out[0], err[0], run);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

std::string page(const std::string& stamp) {
  return "Content-Type: text/html\r\n\r\n<html>\n<h1>CGI Compiled Test at '" + stamp +
         "'</h1>\n</html>\n";
}

TEST(ClockpageTest, WritesTheWholePageStampedWithLocalTime) {
  struct Case {
    const char* when;
    const char* tz;
    const char* stamp;
  };
  std::vector<Case> cases = {
      {"1275314589", "UTC", "2010-05-31 14:03:09"},
      {"1275314589", "Asia/Tokyo", "2010-05-31 23:03:09"},
      {"1275314589", "America/New_York", "2010-05-31 10:03:09"},
      {"1299024307", "UTC", "2011-03-02 00:05:07"},
      {"1230767999", "UTC", "2008-12-31 23:59:59"},
  };
  // The year keeps four digits; a 32-bit time_t cannot hold a time that early.
  if (sizeof(std::time_t) == 8) {
    cases.push_back({"0999-05-31 14:03:09", "UTC", "0999-05-31 14:03:09"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " " + c.when);
    const Outcome run = run_clockpage(c.when, c.tz);
    EXPECT_EQ(run.out, page(c.stamp));
    EXPECT_EQ(run.out.size(), 94u);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
  }
}

TEST(ClockpageTest, IgnoresArgumentsEnvironmentAndInput) {
  const std::vector<std::string> cgi = {"GATEWAY_INTERFACE=CGI/1.1",
                                        "REQUEST_METHOD=POST",
                                        "QUERY_STRING=num_words=3",
                                        "CONTENT_LENGTH=15",
                                        "CONTENT_TYPE=application/x-www-form-urlencoded",
                                        "SCRIPT_NAME=/cgi/clockpage.cgi",
                                        "SERVER_PROTOCOL=HTTP/1.1",
                                        "HTTP_HOST=127.0.0.1"};
  const std::string expected = page("2010-05-31 14:03:09");
  const Outcome runs[] = {
      run_clockpage("1275314589", "UTC", {"--help", "-x", "%s%n"}),
      run_clockpage("1275314589", "UTC", {}, cgi, Input::Body),
      run_clockpage("1275314589", "UTC", {}, {}, Input::Closed),
  };
  for (const Outcome& run : runs) {
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
  }
}

TEST(ClockpageTest, AFailingWriteIsNotNoticed) {
  char err_name[] = "/tmp/clockpage-stderr-XXXXXX";
  const int err = mkstemp(err_name);
  ASSERT_GE(err, 0);
  const pid_t pid = fork();
  if (pid == 0) {
    const int full = open("/dev/full", O_WRONLY);
    dup2(full, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    execl(CLOCKPAGE, CLOCKPAGE, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  char buf[256];
  const ssize_t n = pread(err, buf, sizeof buf, 0);
  close(err);
  unlink(err_name);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(n, 0);
}

}  // namespace
