// host_test.cpp - plughost with the echo plug-in, driven over real HTTP on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "echo_host.hpp"
#include "files.hpp"
#include "host_support.hpp"
#include "mongoose.h"

namespace {

namespace hs = host_support;

using echo_host::get;
using echo_host::LIFECYCLE;
using echo_host::OK_HEAD;

// The 4 skips the blank line itself: in "A\r\n\r\nB" the match is at 1 and the body starts at 5. A
// reply without a blank line has an empty body.
std::string body_of(const std::string& reply) {
  const auto end = reply.find("\r\n\r\n");
  return end == std::string::npos ? "" : reply.substr(end + 4);
}

std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

// The host with the echo plug-in under /echo and no further options.
class EchoHost : public echo_host::EchoHostTest {
 protected:
  // Derived fixtures replace this with their own start call and do not call it, so one host is
  // started per test.
  void SetUp() override { start({}); }
};

TEST_F(EchoHost, RecordCarriesTheRequest) {
  int client_port = 0;
  // The exchange fills client_port, so it has to finish before the expected text is built from
  // that number.
  const std::string reply = ask(
      "GET /echo/info?a=1&b=x+y HTTP/1.0\r\nX-Probe: found\r\nCookie: k=v\r\n\r\n", &client_port);
  EXPECT_EQ(reply, OK_HEAD +
                       "method=GET\nuri=/echo/info\nversion=1.0\nquery=a=1&b=x+y\n"
                       "remote_user=(null)\nlog_message=(null)\nremote_ip=2130706433\n"
                       "remote_port=" +
                       std::to_string(client_port) +
                       "\nstatus_code=0\nis_ssl=0\nnum_headers=2\n"
                       "X-Probe: found\nCookie: k=v\nX-Probe=found\nX-Absent=(null)\n");
}

// The prefix matches whole path segments: /echo is routed to the plug-in, while /echoes goes to
// the engine and ends as a 404.
TEST_F(EchoHost, PrefixItselfIsRoutedAndQueryStringIsNullWhenAbsent) {
  const std::string reply = ask("GET /echo HTTP/1.1\r\n\r\n");
  EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK");
  EXPECT_NE(body_of(reply).find("uri=/echo\nversion=1.1\nquery=(null)\n"), std::string::npos)
      << reply;
  EXPECT_EQ(status_line(ask(get("/echoes"))), "HTTP/1.1 404 Not Found");
}

// X-Probe is the 41st header, outside the 32 that the record lists, and the look-up by name must
// still find it.
TEST_F(EchoHost, RecordHoldsTheFirst32HeadersAndGetHeaderFindsLaterOnes) {
  std::string headers, listed;
  for (int i = 1; i <= 40; ++i) {
    headers += "H" + std::to_string(i) + ": " + std::to_string(i) + "\r\n";
    // The request gets all 40 numbered headers, the expected listing just the first 32.
    if (i <= 32) listed += "H" + std::to_string(i) + ": " + std::to_string(i) + "\n";
  }
  const std::string reply = ask("GET /echo HTTP/1.1\r\n" + headers + "X-Probe: last\r\n\r\n");
  const std::string body = body_of(reply);
  EXPECT_NE(body.find("num_headers=32\n" + listed + "X-Probe=last\nX-Absent=(null)\n"),
            std::string::npos)
      << body;
}

// The rows fix the result codes: a length on success, 0 for a variable that is present but empty,
// -1 for one that is absent and -2 for a value that does not fit. Seven characters fit and eight
// do not, as the terminating null needs a place too.
TEST_F(EchoHost, GetVarDecodesAndNeverWritesPastTheBuffer) {
  struct row {
    const char* query;
    const char* expected;
  };
  // In the second row %20 and + both decode to a blank, giving the five characters "x y z", and
  // the later v=2 is ignored. The last row shows that vv is not taken for v.
  const row rows[] = {
      {"v=abc", "3 [abc] guard=intact\n"},
      {"a=1&v=x%20y+z&v=2", "5 [x y z] guard=intact\n"},
      {"v=%41%42%43", "3 [ABC] guard=intact\n"},
      {"v=", "0 [] guard=intact\n"},
      {"v=1234567", "7 [1234567] guard=intact\n"},
      {"v=12345678", "-2 [] guard=intact\n"},
      {"v=0123456789012345678901234567890123456789", "-2 [] guard=intact\n"},
      {"w=1&vv=2", "-1 [] guard=intact\n"},
  };
  for (const row& r : rows)
    EXPECT_EQ(ask(get(std::string("/echo/var?") + r.query)), OK_HEAD + r.expected) << r.query;
}

// Names match exactly, case and all, over every Cookie header; the first match wins.
TEST_F(EchoHost, GetCookieFindsOneByItsExactNameOverEveryCookieHeader) {
  // The name travels as the query string, and cookies holds complete header lines with their own
  // line ends, or nothing for a request without cookies.
  struct row {
    const char* name;
    const char* cookies;
    const char* expected;
  };
  // The codes are those of the variable look-up: -1 for absent, -2 for too long, 0 for empty. A
  // bare "b" without an equals sign is no match, so "b; b=5" gives 5. Blanks around the semicolon
  // do not count, and a value that is too long in a second header must still give -2, not -1.
  const row rows[] = {
      {"b", "Cookie: a=1; b=two; c=3\r\n", "3 [two]\n"},
      {"c", "Cookie: a=1; b=two; c=3\r\n", "1 [3]\n"},
      {"d", "Cookie: a=1; b=two; c=3\r\n", "-1 []\n"},
      {"b", "Cookie: b=far-too-long\r\n", "-2 []\n"},
      {"b", "", "-1 []\n"},
      {"b", "Cookie: B=9; b=2\r\n", "1 [2]\n"},
      {"B", "Cookie: b=2; B=9\r\n", "1 [9]\n"},
      {"b", "Cookie: a=1;b=2\r\n", "1 [2]\n"},
      {"b", "Cookie: a=1 ;  b=4\r\n", "1 [4]\n"},
      {"b", "Cookie: a=1\r\nCookie: b=22\r\n", "2 [22]\n"},
      {"b", "Cookie: b=1\r\nCookie: b=2\r\n", "1 [1]\n"},
      {"b", "Cookie: b=1; b=2\r\n", "1 [1]\n"},
      {"b", "Cookie: ab=1; bb=2; b=3\r\n", "1 [3]\n"},
      {"b", "Cookie: xb=1\r\n", "-1 []\n"},
      {"b", "Cookie: b; b=5\r\n", "1 [5]\n"},
      {"b", "Cookie: b=\r\n", "0 []\n"},
      {"b", "Cookie: a=1\r\nCookie: b=far-too-long\r\n", "-2 []\n"},
  };
  for (const row& r : rows)
    EXPECT_EQ(ask(get(std::string("/echo/cookie?") + r.name, r.cookies)), OK_HEAD + r.expected)
        << r.name << " in " << r.cookies;
}

// The body is exactly the 20 bytes that Content-Length announces, ten digits and ten letters; the
// reply must carry that count and the same bytes.
TEST_F(EchoHost, ReadDeliversTheWholeBody) {
  const std::string reply =
      ask("POST /echo/body HTTP/1.1\r\nContent-Length: 20\r\n\r\n0123456789abcdefghij");
  EXPECT_EQ(reply, OK_HEAD + "read=20 last=0 body=0123456789abcdefghij\n");
}

// Other tests send this same request as their sign that the host still answers.
TEST_F(EchoHost, PluginOpensTheHostsOwnLibrary) {
  EXPECT_EQ(ask(get("/echo/same")), OK_HEAD + "same_library=1\n");
}

// A normal request follows each bad one, on a new connection; its full reply shows that the host
// outlived the bad input.
TEST_F(EchoHost, BadInputKeepsTheHostServing) {
  const std::string next = OK_HEAD + "same_library=1\n";
  for (const char* malformed : {"GET\r\n\r\n", "\x01\x02 garbage\r\n\r\n"}) {
    EXPECT_EQ(status_line(ask(malformed)), "HTTP/1.0 400 Bad Request") << malformed;
    EXPECT_EQ(ask(get("/echo/same")), next);
  }
  // The 40000-byte header is well above the library's default max_request_size of 16384.
  const std::string huge = "GET /echo HTTP/1.1\r\nX-Big: " + std::string(40000, 'b') + "\r\n\r\n";
  EXPECT_EQ(status_line(ask(huge)), "HTTP/1.0 400 Bad Request");
  EXPECT_EQ(ask(get("/echo/same")), next);
  // The client resets the connection after about 1000 bytes of the big reply, so just the head can
  // be compared; the next request shows that the broken write did no lasting harm.
  EXPECT_EQ(hs::exchange_and_drop(host.port, get("/echo/big"), 1000).substr(0, OK_HEAD.size()),
            OK_HEAD);
  EXPECT_EQ(ask(get("/echo/same")), next);
}

// Static files, the engine's error page and CGI in the process that also serves plug-in
// requests: the engine's own writes and header look-ups pass through our exports.
TEST_F(EchoHost, EngineServesFilesErrorsAndCgiBesideThePlugin) {
  const std::string cgi = ask(get("/cgi/clockpage.cgi"));
  EXPECT_EQ(status_line(cgi), "HTTP/1.1 200 OK");
  EXPECT_NE(cgi.find("\r\nContent-Type: text/html\r\n"), std::string::npos) << cgi;
  // The page prints the current time, so the pattern fixes the shape of the date, while
  // regex_match still demands that the whole body fits.
  EXPECT_TRUE(
      std::regex_match(body_of(cgi), std::regex("<html>\n<h1>CGI Compiled Test at "
                                                "'\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d'"
                                                "</h1>\n</html>\n")))
      << cgi;
  const std::string missing = ask(get("/no-such-file.txt"));
  EXPECT_EQ(status_line(missing), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(body_of(missing), "Error 404: Not Found\nNot found");
  // Asking for the folder must list the script by name, not run it.
  const std::string listing = ask(get("/cgi/"));
  EXPECT_EQ(status_line(listing), "HTTP/1.1 200 OK");
  EXPECT_NE(listing.find("clockpage.cgi"), std::string::npos);
  EXPECT_EQ(ask(get("/echo/same")), OK_HEAD + "same_library=1\n");
}

// The host runs in STAGE_DIR but its document root is the www folder below, so paths that exist
// beside www must not be reachable.
TEST_F(EchoHost, WorkingDirectoryIsNotServed) {
  EXPECT_EQ(status_line(ask(get("/lib/libmongoose.so"))), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(status_line(ask(get("/data/ewords.txt"))), "HTTP/1.1 404 Not Found");
}

// The plug-in learns which file to send from the ECHO_FILE variable in the host's environment, so
// the file is written before the host starts.
class EchoHostWithFile : public EchoHost {
 protected:
  void SetUp() override {
    dir = hs::temp_dir();
    test_support::write_file(dir / "page.txt", "file body\n");
    start({}, {"ECHO_FILE=" + (dir / "page.txt").string()});
  }
  // The base teardown comes first; the folder goes after it, because the host was started with a
  // path inside it.
  void TearDown() override {
    EchoHost::TearDown();
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
};

TEST_F(EchoHostWithFile, SendFileSendsAWholeReply) {
  const std::string reply = ask(get("/echo/file"));
  EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK");
  // "file body" is nine characters and the newline makes ten.
  EXPECT_NE(reply.find("\r\nContent-Length: 10\r\n"), std::string::npos) << reply;
  EXPECT_EQ(body_of(reply), "file body\n");
}

// The test process writes the passwords file through the library, then starts the host on it. The
// realm must equal authentication_domain, because the stored digest covers user, realm and
// password together.
class EchoHostWithPasswords : public EchoHost {
 protected:
  void SetUp() override {
    dir = hs::temp_dir();
    file = (dir / "passwords").string();
    // A failed ASSERT leaves SetUp here, before a host is started.
    ASSERT_EQ(mg_modify_passwords_file(file.c_str(), "realm", "ann", "s3cret"), 1);
    start({"--global_passwords_file", file, "--authentication_domain", "realm"});
  }
  void TearDown() override {
    EchoHost::TearDown();
    std::filesystem::remove_all(dir);
  }
  // Lets curl carry out the digest exchange and returns the final status code as text. An empty
  // user sends no credentials; --noproxy keeps proxy settings of the environment from diverting
  // the loopback request.
  std::string curl(const std::string& path, const std::string& user) {
    std::string command = "curl -s --noproxy '*' --max-time 20 -o /dev/null -w '%{http_code}' ";
    if (!user.empty()) command += "--digest -u " + user + " ";
    command += "http://127.0.0.1:" + std::to_string(host.port) + path;
    FILE* p = popen(command.c_str(), "r");
    // Three digits go into eight zeroed bytes, so the text stays terminated; if popen fails the
    // result is empty and matches no expected code.
    char code[8] = {};
    if (p) {
      (void)!fread(code, 1, 3, p);
      pclose(p);
    }
    return code;
  }
  std::filesystem::path dir;
  std::string file;
};

// One path belongs to the plug-in and one to the engine's CGI, so the global passwords file has to
// cover both.
TEST_F(EchoHostWithPasswords, ProtectedRequestsNeedCredentials) {
  for (const char* path : {"/echo/same", "/cgi/clockpage.cgi"}) {
    EXPECT_EQ(curl(path, ""), "401") << path;
    EXPECT_EQ(curl(path, "ann:wrong"), "401") << path;
    EXPECT_EQ(curl(path, "ann:s3cret"), "200") << path;
  }
}

// A plain listening socket on an ephemeral port, to make that port busy.
int busy_port(int& fd) {
  fd = socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves the port at 0, so bind picks a free one and getsockname reads it
  // back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // On Linux a listening socket refuses a second bind even when the other side sets SO_REUSEADDR.
  listen(fd, 1);
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

TEST(PlughostStartup, FailuresGiveAMessageAndStatusOne) {
  int fd = -1;
  // busy_port hands the open socket over in fd; it must stay open until the last run below has
  // failed to bind.
  const std::string port = "127.0.0.1:" + std::to_string(busy_port(fd));
  const std::string missing = "/nonexistent/dir/missing.so";
  struct row {
    std::vector<std::string> args;
    std::string err;
  };
  const row rows[] = {
      {{"--plugin", "/m=" + missing},
       "plughost: cannot load plug-in '" + missing + "': " + missing +
           ": cannot open shared object file: No such file or directory\n"},
      {{"--plugin", std::string("/n=") + NOENTRY_PLUGIN},
       std::string("plughost: plug-in '") + NOENTRY_PLUGIN + "' lacks the entry point 'noentry'\n"},
      {{"--plugin", "nonsense"}, "plughost: bad plug-in 'nonsense': expected /PREFIX=PATH.so\n"},
      {{"--no_such_option", "1"}, "plughost: unknown option '--no_such_option' (see --help)\n"},
      {{"--document_root"}, "plughost: option '--document_root' needs a value (see --help)\n"},
  };
  for (const row& r : rows) {
    const hs::finished f = hs::run_to_end(r.args);
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.err, r.err);
    EXPECT_EQ(f.out, "");
  }
  // This start fails later than the rows above: the plug-in is already loaded when the bind fails,
  // so standard output holds the LIFECYCLE text instead of nothing.
  const hs::finished busy =
      hs::run_to_end({"--listening_ports", port, "--plugin", std::string("/echo=") + ECHO_PLUGIN});
  EXPECT_EQ(busy.status, 1);
  EXPECT_EQ(busy.out, LIFECYCLE);
  EXPECT_EQ(busy.err, "libmongoose: server did not start: cannot bind to " + port +
                          ": 98 (Address already in use)\n");
  close(fd);
}

// The padding is part of the compared text, so a change of column width fails here; "(none)" marks
// an option without a default.
TEST(PlughostStartup, HelpListsTheOptions) {
  const hs::finished f = hs::run_to_end({"--help"});
  EXPECT_EQ(f.status, 0);
  EXPECT_NE(f.out.find("    -p, --listening_ports            default: 8080\n"), std::string::npos)
      << f.out;
  EXPECT_NE(f.out.find("    -G, --put_delete_passwords_file  default: (none)\n"),
            std::string::npos);
}

}  // namespace
