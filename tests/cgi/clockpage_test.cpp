// clockpage_test.cpp - the CGI page run as a process: the shipped program under the real clock,
// a test build of the same source under a fixed clock, in several time zones.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "child.hpp"

namespace {

using test_support::input;
using test_support::outcome;

// Runs `program` with the extra arguments and exactly the environment `env`.
outcome run(const char* program, std::vector<std::string> args, const std::vector<std::string>& env,
            input in = input::empty) {
  args.insert(args.begin(), program);
  return test_support::run_program(args, env, in, "num_words=5&x=y");
}

// Runs the test build of clockpage with its clock fixed at `when` (seconds since the epoch) in
// time zone `tz`.
outcome run_at(const std::string& when, const std::string& tz, std::vector<std::string> args = {},
               std::vector<std::string> env = {}, input in = input::empty) {
  env.push_back("TZ=" + tz);
  env.push_back("FIXED_CLOCK=" + when);
  env.push_back(std::string("LD_PRELOAD=") + FIXED_CLOCK_LIB);
  env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");  // the clock library is preloaded first
  return run(CLOCKPAGE_DYNAMIC, std::move(args), env, in);
}

std::string page(const std::string& stamp) {
  return "Content-Type: text/html\r\n\r\n<html>\n<h1>CGI Compiled Test at '" + stamp +
         "'</h1>\n</html>\n";
}

// The stamp of `when` in a zone `offset` seconds east of UTC.
std::string stamp_at(std::time_t when, long offset) {
  const std::time_t shifted = when + offset;
  std::tm t{};
  gmtime_r(&shifted, &t);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

TEST(ClockpageTest, WritesTheWholePageStampedWithLocalTime) {
  struct Case {
    const char* when;
    const char* tz;
    const char* stamp;
  };
  const Case cases[] = {
      {"1275314589", "UTC", "2010-05-31 14:03:09"},
      {"1275314589", "Asia/Tokyo", "2010-05-31 23:03:09"},
      {"1275314589", "America/New_York", "2010-05-31 10:03:09"},
      {"1299024307", "UTC", "2011-03-02 00:05:07"},
      {"1230767999", "UTC", "2008-12-31 23:59:59"},
      // Past the end of a 32-bit time_t (2038-01-19 03:14:07 UTC), also on i386.
      {"2147483648", "UTC", "2038-01-19 03:14:08"},
      {"2214131696", "UTC", "2040-02-29 12:34:56"},
      {"2214131696", "Asia/Tokyo", "2040-02-29 21:34:56"},
      {"4294967296", "UTC", "2106-02-07 06:28:16"},
      // The year keeps four digits.
      {"-30628749411", "UTC", "0999-05-31 14:03:09"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " " + c.when);
    const outcome run = run_at(c.when, c.tz);
    EXPECT_EQ(run.out, page(c.stamp));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
  }
}

// The shipped program is linked statically, so no preloaded library can set its clock: its page
// must carry one of the seconds read around its run.
TEST(ClockpageTest, TheShippedProgramStampsTheRealTimeInTheGivenZone) {
  const std::pair<const char*, long> zones[] = {{"UTC", 0}, {"Asia/Tokyo", 9 * 3600}};
  for (const auto& [tz, offset] : zones) {
    SCOPED_TRACE(tz);
    const std::time_t before = std::time(nullptr);
    const outcome run = ::run(CLOCKPAGE, {}, {std::string("TZ=") + tz});
    const std::time_t after = std::time(nullptr);
    std::vector<std::string> expected;
    for (std::time_t t = before; t <= after; ++t) expected.push_back(page(stamp_at(t, offset)));
    EXPECT_NE(std::find(expected.begin(), expected.end(), run.out), expected.end()) << run.out;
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
  const outcome runs[] = {
      run_at("1275314589", "UTC", {"--help", "-x", "%s%n"}),
      run_at("1275314589", "UTC", {}, cgi, input::given),
      run_at("1275314589", "UTC", {}, {}, input::closed),
  };
  for (const outcome& run : runs) {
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
  // The child shares this descriptor's file offset, so reading starts explicitly at 0 instead of
  // after whatever the child wrote.
  const ssize_t n = pread(err, buf, sizeof buf, 0);
  close(err);
  unlink(err_name);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(n, 0);
}

}  // namespace
