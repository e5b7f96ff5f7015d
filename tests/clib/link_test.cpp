// Tests of the library search, the failure lines of the binders and the refused call, each run
// in the probe program inside a temporary working directory of its own.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each test prepares a fresh directory, runs the PROBE program in it and compares the text and
// exit status it leaves behind. The fixture class creates and removes that directory,
// place_fixture puts a library where the search may find it, and run forks the probe and gathers a
// probe_result. Standard error carries one line for each attempt to open a library, which makes
// the search order visible, while the messages of a failed search or binding are expected on
// standard output.
struct probe_result {
  std::string out, err;
  int status;  // exit status, or -signal
};

// A file that is absent or empty gives an empty string, not an error, so a missing output shows up
// as a failed comparison.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class ClibLinkTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "clib-link-XXXXXX").string();
    // mkdtemp replaces the six X characters inside `pattern` itself, so the real name is known
    // only after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directory(work());
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path work() const { return root_ / "work"; }

  // Puts a copy of the fixture library at a path below the working directory.
  void place_fixture(const fs::path& relative) {
    fs::create_directories((work() / relative).parent_path());
    // copy_file throws when the target exists, so each path can be placed only once per test.
    fs::copy_file(FIXTURE_TYPED, work() / relative);
  }

  probe_result run(const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::string>>& env = {}) {
    // The output files lie beside the working directory, not in it, so they never mix with what
    // the probe finds or writes there. Files also need no reader while the probe runs, so the
    // parent can simply wait.
    fs::path out = root_ / "stdout", err = root_ / "stderr";
    pid_t pid = fork();
    if (pid == 0) {
      // Relative folders such as "./lib/" are resolved from here. The output paths and PROBE are
      // used after this step, so they must be absolute. Exit codes 120 to 122 tell a failed setup
      // step from the probe's own 0 or 1.
      if (chdir(work().c_str()) != 0) _exit(120);
      int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out_fd < 0 || err_fd < 0) _exit(121);
      dup2(out_fd, STDOUT_FILENO);
      dup2(err_fd, STDERR_FILENO);
      // These are added to the inherited environment, replacing equal names, and only in the
      // child.
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      std::vector<char*> argv{const_cast<char*>(PROBE)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(PROBE, argv.data());
      _exit(122);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    int status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -WTERMSIG(wstatus);
    return {read_file(out), read_file(err), status};
  }

  fs::path root_;
};

// The start of each trace line; the path given to the loader and a newline follow.
constexpr const char* OPEN = "dlopen lazy+global ";

TEST_F(ClibLinkTest, FirstPrefixThatOpensWins) {
  place_fixture("lib/libfixture.so");
  probe_result r = run({"dll", "libfixture", "./lib/"});
  EXPECT_EQ(r.out, "probe dll\nloaded global\n");
  // The path is the prefix "./", the folder "./lib/", the name and ".so" put together. A single
  // line shows that the search stopped at its first success.
  EXPECT_EQ(r.err, std::string(OPEN) + "././lib/libfixture.so\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(ClibLinkTest, LaterPrefixStopsTheSearch) {
  probe_result r = run({"dll", "libfixture", "./lib/"},
                       {{"CLIB_PROBE_REDIRECT_FROM", "/usr/lib/./lib/libfixture.so"},
                        {"CLIB_PROBE_REDIRECT_TO", FIXTURE_TYPED}});
  EXPECT_EQ(r.out, "probe dll\nloaded global\n");
  EXPECT_EQ(r.err, std::string(OPEN) + "././lib/libfixture.so\n" + OPEN +
                       "/usr/lib/./lib/libfixture.so\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(ClibLinkTest, NoPrefixOpensEndsTheProcess) {
  // A library lying directly in the working directory is not found under "./lib/".
  place_fixture("libclib_absent.so");
  probe_result r = run({"dll", "libclib_absent", "./lib/"});
  EXPECT_EQ(r.out,
            "probe dll\nclib : could not load shared library/dll './lib/libclib_absent.so'\n");
  EXPECT_EQ(r.err, std::string(OPEN) + "././lib/libclib_absent.so\n" + OPEN +
                       "/usr/lib/./lib/libclib_absent.so\n" + OPEN +
                       "/usr/local/lib/./lib/libclib_absent.so\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(ClibLinkTest, FolderIsJoinedUnchanged) {
  probe_result empty = run({"dll", "libclib_absent", ""});
  EXPECT_EQ(empty.out, "probe dll\nclib : could not load shared library/dll 'libclib_absent.so'\n");
  EXPECT_EQ(empty.err, std::string(OPEN) + "./libclib_absent.so\n" + OPEN +
                           "/usr/lib/libclib_absent.so\n" + OPEN +
                           "/usr/local/lib/libclib_absent.so\n");
  EXPECT_EQ(empty.status, 1);

  place_fixture("liblibfixture.so");
  probe_result no_slash = run({"dll", "libfixture", "./lib"});
  EXPECT_EQ(no_slash.out, "probe dll\nloaded global\n");
  EXPECT_EQ(no_slash.err, std::string(OPEN) + "././liblibfixture.so\n");
  EXPECT_EQ(no_slash.status, 0);
}

TEST_F(ClibLinkTest, PercentInPathIsWrittenUnchanged) {
  // The percent signs would be altered or misread if the path were ever used as a printf format.
  probe_result r = run({"dll", "lib%s%n%d", "./%x/"});
  EXPECT_EQ(r.out, "probe dll\nclib : could not load shared library/dll './%x/lib%s%n%d.so'\n");
  EXPECT_EQ(r.status, 1);
}

// `stop` is passed as text and matters only when the binding fails: "0" reports result -1 and
// exits with 0, while other numbers end the process with 1.
struct binder_case {
  const char* command;
  const char* name;  // present in the fixture, or not
  const char* stop;
  const char* out;
  int status;
};

TEST_F(ClibLinkTest, BinderFailureLines) {
  const binder_case cases[] = {
      {"func", "int_minus", "1", "probe func\nresult bound\n", 0},
      {"func", "no_such_%s", "0",
       "probe func\nclib : could not link to C function 'no_such_%s'\nresult -1\n", 0},
      {"func", "no_such_%s", "1", "probe func\nclib : could not link to C function 'no_such_%s'\n",
       1},
      {"func", "no_such", "-3", "probe func\nclib : could not link to C function 'no_such'\n", 1},
      {"proc", "store_value", "1", "probe proc\nresult bound\n", 0},
      {"proc", "no_such", "0",
       "probe proc\nclib : could not link to C procedure 'no_such'\nresult -1\n", 0},
      {"proc", "no_such", "1", "probe proc\nclib : could not link to C procedure 'no_such'\n", 1},
      {"var", "fixture_counter", "1", "probe var\nresult bound\n", 0},
      {"var", "no_such", "0", "probe var\nclib : could not link C variable 'no_such'\nresult -1\n",
       0},
      {"var", "no_such", "1", "probe var\nclib : could not link C variable 'no_such'\n", 1},
  };
  for (const binder_case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.name + " " + c.stop);
    probe_result r = run({c.command, FIXTURE_TYPED, c.name, c.stop});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
  }
}

TEST_F(ClibLinkTest, GlobalScopeBindsWithoutALibrary) {
  probe_result found = run({"func", "", "strlen", "1"});
  EXPECT_EQ(found.out, "probe func\nresult bound\n");
  EXPECT_EQ(found.err, "");  // the empty path never reaches the loader
  probe_result missing = run({"var", "", "clib_no_such_global", "0"});
  EXPECT_EQ(missing.out,
            "probe var\nclib : could not link C variable 'clib_no_such_global'\nresult -1\n");
}

TEST_F(ClibLinkTest, CallThroughUnboundHandleEndsTheProcess) {
  const std::string diagnostic = "clib : fatal error: call through unbound C routine handle -1\n";
  probe_result r = run({"call-unbound"});
  EXPECT_EQ(r.out, "probe call-unbound\n");  // flushed as a normal exit would
  EXPECT_EQ(r.err, diagnostic);
  // The crash file appears in the probe's working directory, which is new for each test, so its
  // whole content must be this one message.
  EXPECT_EQ(read_file(work() / "clib-crash.txt"), diagnostic);
  EXPECT_EQ(r.status, 1);
}

TEST_F(ClibLinkTest, CallWithWrongArgumentCountEndsTheProcess) {
  probe_result r = run({"call-arity", FIXTURE_TYPED});
  EXPECT_EQ(r.out, "probe call-arity\nbound yes\n");
  const std::string diagnostic =
      "clib : fatal error: C routine handle 1 takes 2 arguments, not 1\n";
  EXPECT_EQ(r.err, std::string(OPEN) + FIXTURE_TYPED + "\n" + diagnostic);
  EXPECT_EQ(read_file(work() / "clib-crash.txt"), diagnostic);
  EXPECT_EQ(r.status, 1);
}

}  // namespace
