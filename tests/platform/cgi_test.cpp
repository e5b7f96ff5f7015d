// cgi_test.cpp - the host's CGI path over real HTTP on 127.0.0.1: replies compared byte for
// byte with the engine's own CGI (LIBMONGOOSE_CGI=engine) on the same scripts, and its
// behaviour under faulty scripts and clients: time limit, client leaving, no zombie, no leak.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "files.hpp"
#include "host_support.hpp"
#include "mongoose.h"

namespace {

namespace fs = std::filesystem;
namespace hs = host_support;

struct script_file {
  const char* name;
  const char* text;
  bool executable;
};

// Prints what a script sees: its arguments, folder, environment in order, signal state and
// standard input.
constexpr const char* ENV_SCRIPT =
    "#!/bin/sh\n"
    "printf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
    "echo \"argv0=$0 args=$*\"\n"
    "echo \"pwd=$(pwd)\"\n"
    "tr '\\0' '\\n' < /proc/$$/environ\n"
    "while read -r name value; do\n"  // the shell's own state: a forked reader races its forks
    "  case $name in SigBlk:|SigIgn:) echo \"$name\t$value\";; esac\n"
    "done < /proc/$$/status\n"
    "echo stdin:\n"
    "cat\n";

const script_file SCRIPTS[] = {
    {"cgi/env.cgi", ENV_SCRIPT, true},
    {"cgi/Upper.CGI", ENV_SCRIPT, true},
    {"cgi/env.cgi.txt", ENV_SCRIPT, true},
    {"cgi/run.sh", ENV_SCRIPT, false},
    {"cgi/running.sh", ENV_SCRIPT, false},
    {"cgi/status.cgi",
     "#!/bin/sh\nprintf 'Status: 404 Gone Away\\r\\nContent-Type: text/x-test\\r\\nX-A: "
     "1\\r\\n\\r\\n"
     "body'\n",
     true},
    {"cgi/bare-status.cgi", "#!/bin/sh\nprintf 'Status: 201\\r\\nX-B: 2\\r\\n\\r\\n'; cat\n", true},
    {"cgi/location.cgi", "#!/bin/sh\nprintf 'Location: /elsewhere\\n\\nmoved'\n", true},
    {"cgi/nothing.cgi", "#!/bin/sh\nexit 0\n", true},
    {"cgi/stderr.cgi", "#!/bin/sh\necho oops >&2\nexit 1\n", true},
    {"cgi/no-blank-line.cgi", "#!/bin/sh\nprintf 'Content-Type: text/plain\\nno blank line'\n",
     true},
    {"cgi/big-head.cgi",
     "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\nX: '; head -c 20000 /dev/zero | tr '\\0' a\n"
     "printf '\\r\\n\\r\\nok'\n",
     true},
    {"cgi/tab.cgi", "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\nX:\\ttab\\r\\n\\r\\nok'\n",
     true},
    {"cgi/bad-name.cgi", "#!/bin/sh\nprintf 'X: 1\\r\\nBad Header\\r\\nY: 1\\r\\n\\r\\nok'\n",
     true},
    {"cgi/early.cgi", "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\nearly'\n", true},
    {"cgi/much.cgi",
     "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'; head -c 3000000 /dev/zero | tr "
     "'\\0' z\n",
     true},
    {"cgi/noexec.cgi", "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\nran'\n", false},
    {"cgi/hang.cgi", "#!/bin/sh\nexec sleep 600\n", true},
    {"cgi/stream.cgi", "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'; exec yes\n",
     true},
    {"cgi/plain.sh", "#!/bin/sh\necho should not run\n", true},
    {"cgi/fds.cgi",
     "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'; exec ls /proc/self/fd\n", true},
    {"locked/env.cgi", ENV_SCRIPT, true},
};

// A web root with the scripts; the passwords file in locked/ is the folder's own.
fs::path make_root() {
  const fs::path root = hs::temp_dir();
  for (const script_file& s : SCRIPTS) {
    fs::create_directories((root / s.name).parent_path());
    test_support::write_file(root / s.name, s.text);
    fs::permissions(root / s.name, s.executable ? fs::perms::owner_all | fs::perms::group_read |
                                                      fs::perms::others_read
                                                : fs::perms::owner_read | fs::perms::owner_write);
  }
  EXPECT_EQ(mg_modify_passwords_file((root / "locked/.htpasswd").c_str(), "realm", "ann", "s3cret"),
            1);
  return root;
}

// Values that differ from run to run, whichever path serves: ports, dates, nonces.
std::string normalised(std::string reply, int port) {
  const std::string p = std::to_string(port);
  for (std::size_t at = reply.find(p); at != std::string::npos; at = reply.find(p, at))
    reply.replace(at, p.size(), "PORT");
  reply = std::regex_replace(reply, std::regex("Date: [^\r]*"), "Date: X");
  reply = std::regex_replace(reply, std::regex("REMOTE_PORT=[0-9]+"), "REMOTE_PORT=X");
  reply = std::regex_replace(reply, std::regex("nonce=\"[0-9]+\""), "nonce=X");
  reply = std::regex_replace(reply, std::regex("(cnonce|response)=\"[^\"]*\""), "$1=X");
  // posix_spawn leaves the C library's two private signals (32 and 33) ignored; no program can
  // use them, so that is no difference a script could rely on.
  const std::size_t at = reply.find("SigIgn:\t");
  if (at != std::string::npos && at + 24 <= reply.size()) {
    const unsigned long long mask =
        std::stoull(reply.substr(at + 8, 16), nullptr, 16) & ~0x180000000ULL;
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", mask);
    reply.replace(at + 8, 16, text);
  }
  return reply;
}

std::string get(const std::string& target, const std::string& headers = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: t\r\n" + headers + "\r\n";
}

std::string post(const std::string& target, const std::string& body) {
  return "POST " + target +
         " HTTP/1.1\r\nHost: t\r\nContent-Type: text/x-form\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

// One host on the host's CGI path and one on the engine's, on the same web root and options.
class CgiHosts : public ::testing::Test {
 protected:
  void SetUp() override { start_both({}); }
  void start_both(const std::vector<std::string>& extra) {
    root = make_root();
    std::vector<std::string> args{"--document_root", root.string(), "--authentication_domain",
                                  "realm"};
    for (std::string arg : extra) {  // "ROOT" stands for the web root
      if (const std::size_t at = arg.find("ROOT"); at != std::string::npos)
        arg.replace(at, 4, root.string());
      args.push_back(arg);
    }
    ours = hs::start(args);
    engine = hs::start(args, {"LIBMONGOOSE_CGI=engine"});
    ASSERT_GT(ours.port, 0);
    ASSERT_GT(engine.port, 0);
  }
  void TearDown() override {
    for (hs::host* h : {&ours, &engine}) {
      const hs::finished f = hs::stop(*h);
      EXPECT_EQ(f.status, 0) << f.err;
    }
    fs::remove_all(root);
  }
  // The two replies to the same request, normalised.
  void expect_same(const std::string& request) {
    const std::string mine = normalised(hs::exchange(ours.port, request), ours.port);
    const std::string theirs = normalised(hs::exchange(engine.port, request), engine.port);
    EXPECT_EQ(mine, theirs) << request.substr(0, 200);
    EXPECT_NE(mine, "") << request.substr(0, 200);
  }
  fs::path root;
  hs::host ours, engine;
};

TEST_F(CgiHosts, RepliesMatchTheEnginesCgi) {
  const std::string long_names =
      "X-" + std::string(120, 'n') + ": fits\r\nX-" + std::string(121, 'n') + ": dropped\r\n";
  const std::string requests[] = {
      get("/cgi/env.cgi/extra/path?a=1&b=%20x",
          "X-Dup: 1\r\nX-Dup: 2\r\nx-low_er: 3\r\nCookie: k=v\r\nContent-Type: text/odd\r\n" +
              long_names),
      get("/cgi/env.cgi"),
      get("/cgi/env.cgi/"),
      get("/cgi/Upper.CGI?q"),
      get("/cgi/%65nv.cgi"),
      "GET /cgi/env.cgi HTTP/1.0\r\n\r\n",
      post("/cgi/env.cgi", "x=1&y=2"),
      post("/cgi/bare-status.cgi", std::string(100000, 'b')),
      post("/cgi/early.cgi", std::string(300000, 'e')),
      "HEAD /cgi/status.cgi HTTP/1.1\r\nHost: t\r\n\r\n",
      get("/cgi/status.cgi"),
      get("/cgi/location.cgi"),
      get("/cgi/nothing.cgi"),
      get("/cgi/stderr.cgi"),
      get("/cgi/no-blank-line.cgi"),
      get("/cgi/big-head.cgi"),
      get("/cgi/tab.cgi"),
      get("/cgi/bad-name.cgi"),
      get("/cgi/much.cgi"),
      get("/cgi/noexec.cgi"),
      get("/cgi/missing.cgi"),
      get("/cgi/missing.cgi/path"),
      get("/cgi/env.cgi.txt"),
      get("/cgi/plain.sh"),
      get("/cgi/run.sh"),
      get("/cgi"),
      get("/cgi/"),
      get("/cgi/../../../etc/passwd"),
      get("/cgi/%2e%2e/%2e%2e/%2e%2e/etc/passwd"),
      get("/../cgi/status.cgi"),
      get("/cgi/..%2fcgi/status.cgi"),
      get("/cgi/status.cgi%00.txt"),
      get("/locked/env.cgi"),
      get("/locked/.htpasswd"),
      "PUT /cgi/status.cgi HTTP/1.1\r\nHost: t\r\nContent-Length: 1\r\n\r\nx",
      "DELETE /cgi/status.cgi HTTP/1.1\r\nHost: t\r\n\r\n",
  };
  for (const std::string& request : requests) expect_same(request);
}

// The engine reads the passwords file in a script's folder for its own CGI; so does ours.
TEST_F(CgiHosts, FolderPasswordsFileGuardsItsScripts) {
  auto curl = [](int port, const std::string& user) {
    std::string command = "curl -s --noproxy '*' --max-time 20 -i ";
    if (!user.empty()) command += "--digest -u " + user + " ";
    command += "http://127.0.0.1:" + std::to_string(port) + "/locked/env.cgi";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
      char buf[4096];
      for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
      pclose(p);
    }
    return normalised(out, port);
  };
  for (const char* user : {"", "ann:wrong", "ann:s3cret"}) {
    const std::string mine = curl(ours.port, user);
    EXPECT_EQ(mine, curl(engine.port, user)) << user;
    const bool allowed = std::string(user) == "ann:s3cret";
    EXPECT_EQ(mine.find("REMOTE_USER=ann\nAUTH_TYPE=Digest\n") != std::string::npos, allowed)
        << mine;
  }
}

class CgiHostsWithOptions : public CgiHosts {
 protected:
  void SetUp() override {
    start_both({"--cgi_pattern", "**.sh$|**/env.cgi$", "--cgi_interpreter", "/bin/sh",
                "--cgi_environment", "A=1, B=two words ,C=,,D", "--protect_uri",
                "/cgi/run=ROOT/locked/.htpasswd"});
  }
};

TEST_F(CgiHostsWithOptions, PatternInterpreterAndEnvironmentMatchTheEnginesCgi) {
  for (const char* target : {"/cgi/run.sh?x", "/cgi/env.cgi", "/cgi/running.sh", "/cgi/plain.sh",
                             "/cgi/status.cgi", "/cgi/noexec.cgi", "/cgi/Upper.CGI"})
    expect_same(get(target));
  EXPECT_EQ(status_line(hs::exchange(ours.port, get("/cgi/run.sh"))), "HTTP/1.1 401 Unauthorized");
  const std::string reply = hs::exchange(ours.port, get("/cgi/env.cgi"));
  EXPECT_NE(reply.find("\nargv0=env.cgi args=\n"), std::string::npos) << reply;
  EXPECT_NE(reply.find("\nA=1\nB=two words\nC=\nD\n"), std::string::npos) << reply;
}

// Processes whose parent is `pid`.
std::vector<int> children_of(pid_t pid) {
  std::vector<int> found;
  DIR* dir = opendir("/proc");
  while (const dirent* entry = dir ? readdir(dir) : nullptr) {
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == pid)
      found.push_back(std::atoi(entry->d_name));
  }
  if (dir) closedir(dir);
  return found;
}

std::size_t descriptors_of(pid_t pid) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry :
       fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    ++n;
  return n;
}

// Waits up to `limit` for the host to have no child process left, alive or zombie.
bool children_gone(pid_t pid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!children_of(pid).empty()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Sends the request and goes away after a moment without reading, by a plain close or a reset.
void leave_early(int port, const std::string& request, bool reset) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  linger hard{1, 0};
  if (reset) setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close(fd);
}

// The host's descriptors once the engine has closed what it had open for a request: at most
// `count`, or the number it still holds after two seconds.
std::size_t settled_descriptors(pid_t pid, std::size_t count) {
  for (int i = 0; i < 100 && descriptors_of(pid) > count; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return descriptors_of(pid);
}

// The host's CGI path alone, with a short time limit and a descriptor the host inherits
// without close-on-exec, which no script may see.
class CgiFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    root = make_root();
    inherited = open("/dev/null", O_RDONLY);  // no O_CLOEXEC: the host inherits it
    ours = hs::start({"--document_root", root.string(), "--cgi_timeout_ms", "3000"});
    close(inherited);
    ASSERT_GT(ours.port, 0);
    hs::exchange(ours.port, get("/cgi/env.cgi"));  // the engine's lazily opened files
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    baseline = descriptors_of(ours.pid);
  }
  void TearDown() override {
    EXPECT_TRUE(children_gone(ours.pid, std::chrono::seconds(5)));
    EXPECT_LE(settled_descriptors(ours.pid, baseline), baseline);
    const hs::finished f = hs::stop(ours);
    EXPECT_EQ(f.status, 0) << f.err;
    fs::remove_all(root);
  }
  fs::path root;
  hs::host ours;
  int inherited = -1;
  std::size_t baseline = 0;
};

TEST_F(CgiFaults, ScriptSeesOnlyItsThreeDescriptors) {
  // ls lists its own descriptors: the three standard ones and the folder it reads.
  EXPECT_EQ(hs::exchange(ours.port, get("/cgi/fds.cgi")),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n0\n1\n2\n3\n");
}

TEST_F(CgiFaults, HangingScriptIsKilledAndTheClientGetsAnError) {
  const auto began = std::chrono::steady_clock::now();
  const std::string reply = hs::exchange(ours.port, get("/cgi/hang.cgi"));
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(status_line(reply), "HTTP/1.1 504 Gateway Time-out");
  EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4),
            "Error 504: Gateway Time-out\nError: CGI program did not answer in time");
  EXPECT_GE(took, std::chrono::milliseconds(2900));
  EXPECT_LT(took, std::chrono::seconds(10));
}

TEST_F(CgiFaults, ClientThatLeavesStopsTheScript) {
  for (bool reset : {false, true}) {
    leave_early(ours.port, get("/cgi/hang.cgi"), reset);  // a silent script
    EXPECT_TRUE(children_gone(ours.pid, std::chrono::milliseconds(1500))) << reset;
  }
  const std::string start = hs::exchange_and_drop(ours.port, get("/cgi/stream.cgi"), 100000);
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\ny\ny\n";
  EXPECT_EQ(start.substr(0, head.size()), head);
  EXPECT_TRUE(children_gone(ours.pid, std::chrono::milliseconds(1500)));
}

TEST_F(CgiFaults, EarlyEndingSilentAndTalkativeScriptsLeaveNothingBehind) {
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(
        status_line(hs::exchange(ours.port, post("/cgi/early.cgi", std::string(300000, 'e')))),
        "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(status_line(hs::exchange(ours.port, get("/cgi/nothing.cgi"))),
              "HTTP/1.1 500 Internal Server Error");
    const std::string much = hs::exchange(ours.port, get("/cgi/much.cgi"));
    EXPECT_EQ(much,
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n" + std::string(3000000, 'z'));
    EXPECT_EQ(status_line(hs::exchange(ours.port, get("/cgi/noexec.cgi"))),
              "HTTP/1.1 500 Internal Server Error");
  }
}

}  // namespace
