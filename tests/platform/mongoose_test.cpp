// mongoose_test.cpp - libmongoose.so through its C interface, in this process: options,
// start-up errors, events, the passwords file and form variables.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files.hpp"
#include "mongoose.h"

namespace {

namespace fs = std::filesystem;

using test_support::read_file;

// An entry with a null short name ends the table, and a null default is written as "-". The rows
// are compared in table order, which is by short name with capitals first, so a new option must be
// added here in its place.
TEST(MongooseOptions, TableHoldsTheOptionsWithShortNamesAndDefaults) {
  std::string rows;
  for (const cfg_option* o = mg_get_valid_option_names(); o->short_name; ++o)
    rows += std::string(o->short_name) + " " + o->long_name + " " +
            (o->default_value ? o->default_value : "-") + "\n";
  EXPECT_EQ(rows,
            "C cgi_pattern **.cgi$|**.pl$|**.php$\nE cgi_environment -\n"
            "G put_delete_passwords_file -\nI cgi_interpreter -\nP protect_uri -\n"
            "R authentication_domain example.com\nS ssi_pattern **.shtml$|**.shtm$\n"
            "a access_log_file -\nc ssl_chain_file -\nd enable_directory_listing yes\n"
            "e error_log_file -\ng global_passwords_file -\n"
            "i index_files index.html,index.htm,index.cgi\nk enable_keep_alive no\n"
            "l access_control_list -\nM max_request_size 16384\nm extra_mime_types -\n"
            "p listening_ports 8080\nr document_root .\ns ssl_certificate -\n"
            "t num_threads 10\nu run_as_user -\nw url_rewrite_patterns -\n");
}

TEST(MongooseOptions, RunningServerReportsValuesByEitherName) {
  // Names and values alternate up to the closing null. Short and long names may be mixed, and t is
  // given twice on purpose.
  const char* options[] = {"p", "127.0.0.1:0", "document_root", "/tmp", "t", "2",
                           "t", "3",           nullptr};
  mg_context* ctx = mg_start(nullptr, nullptr, options);
  ASSERT_NE(ctx, nullptr);
  const std::string ports = mg_get_option(ctx, "listening_ports");
  // Searching backwards from position 0 is a prefix test. The reported value must carry the port
  // that was really bound, not the 0 that was asked for.
  EXPECT_EQ(ports.rfind("127.0.0.1:", 0), 0u);
  EXPECT_NE(ports, "127.0.0.1:0");
  EXPECT_EQ(ports, mg_get_option(ctx, "p"));
  EXPECT_STREQ(mg_get_option(ctx, "r"), "/tmp");
  EXPECT_STREQ(mg_get_option(ctx, "num_threads"), "3");  // the later value wins
  EXPECT_STREQ(mg_get_option(ctx, "k"), "no");           // the default
  // A known option without a value reads as an empty string, while an unknown name gives a null
  // pointer; callers can tell the two apart.
  EXPECT_STREQ(mg_get_option(ctx, "m"), "");             // no default
  EXPECT_EQ(mg_get_option(ctx, "no_such_option"), nullptr);
  EXPECT_EQ(mg_get_option(ctx, "K"), nullptr);  // letter case counts
  EXPECT_EQ(mg_get_option(nullptr, "p"), nullptr);
  mg_stop(ctx);
  // Stopping a null context must simply return.
  mg_stop(nullptr);
}

// Three ways to fail: an unknown name, a name with no value after it, and a port that is not a
// number. Each must give a null context and a message.
TEST(MongooseStart, BadOptionsStartNoServer) {
  const char* unknown[] = {"no_such_option", "1", nullptr};
  const char* without_value[] = {"listening_ports", nullptr};
  const char* bad_port[] = {"listening_ports", "127.0.0.1:notaport", nullptr};
  for (const char** options : {unknown, without_value, bad_port}) {
    // The capture is opened and closed within one round, so a message from one bad start cannot
    // satisfy the check of the next.
    testing::internal::CaptureStderr();
    EXPECT_EQ(mg_start(nullptr, nullptr, options), nullptr) << options[0];
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("libmongoose: ", 0), 0u);
  }
}

// Records every event the library reports, with the status it carried.
struct recorder {
  // The library calls back from its own worker threads, so additions to the list are guarded.
  std::mutex lock;
  std::vector<std::string> events;
};

// The return value decides who answers: a non-null pointer says the callback has replied, null
// leaves the request to the engine. So /answered gets the 202 written here, and /missing goes on
// to the engine's 404.
void* record_event(mg_event event, mg_connection* conn, const mg_request_info* info) {
  // user_data is the second argument of mg_start, here the test's recorder.
  auto* r = static_cast<recorder*>(info->user_data);
  // Log messages are left out, since the test compares the full list of events.
  if (event == MG_EVENT_LOG) return nullptr;
  {
    // The lock covers just the addition and is released before mg_write, so no network write
    // happens while it is held.
    std::scoped_lock hold(r->lock);
    // An entry reads event:status:uri, for example "4:202:/answered"; a missing uri becomes "-".
    r->events.push_back(std::to_string(event) + ":" + std::to_string(info->status_code) + ":" +
                        (info->uri ? info->uri : "-"));
  }
  if (event == MG_NEW_REQUEST && std::strcmp(info->uri, "/answered") == 0) {
    const char reply[] = "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    // The 1 taken off leaves out the terminating null, which is not part of the reply.
    mg_write(conn, reply, sizeof reply - 1);
    return conn;
  }
  return nullptr;
}

// Returns the status line of the reply, or an empty string when the connection fails. It reads
// until the server closes, so it relies on keep-alive being off, which is the default.
std::string fetch(int port, const std::string& path) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return "";
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: t\r\n\r\n";
  (void)!write(fd, request.data(), request.size());
  std::string reply;
  char chunk[1024];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;)
    reply.append(chunk, static_cast<std::size_t>(n));
  close(fd);
  return reply.substr(0, reply.find("\r\n"));
}

TEST(MongooseEvents, RequestErrorAndCompletionReachTheCallback) {
  recorder r;
  // The document root is a new folder with nothing put in it, so /missing has no file to match.
  const fs::path root = test_support::temp_dir("mongoose-test");
  const std::string root_text = root.string();
  const char* options[] = {"p", "127.0.0.1:0", "r", root_text.c_str(), nullptr};
  mg_context* ctx = mg_start(record_event, &r, options);
  ASSERT_NE(ctx, nullptr);
  const std::string ports = mg_get_option(ctx, "p");
  const int port = std::stoi(ports.substr(ports.find(':') + 1));
  EXPECT_EQ(fetch(port, "/answered"), "HTTP/1.1 202 Accepted");
  EXPECT_EQ(fetch(port, "/missing"), "HTTP/1.1 404 Not Found");
  // A client can have its reply before the completion event is recorded. mg_stop waits for the
  // library's threads, so the list is complete and can be read without the lock.
  mg_stop(ctx);
  // An answered request gives event 0 and then 4; one that fails gives the error event 1 in
  // between. The status is 0 at first, as no reply has been chosen yet.
  EXPECT_EQ(r.events, (std::vector<std::string>{"0:0:/answered", "4:202:/answered", "0:0:/missing",
                                                "1:404:/missing", "4:404:/missing"}));
  fs::remove_all(root);
}

TEST(MongoosePasswords, AddChangeDeleteAndFailWithoutLoss) {
  const fs::path dir = test_support::temp_dir("mongoose-test");
  const std::string file = (dir / "htdigest").string();
  EXPECT_EQ(mg_modify_passwords_file(file.c_str(), "realm", "ann", "one"), 1);
  EXPECT_EQ(mg_modify_passwords_file(file.c_str(), "realm", "bob", "two"), 1);
  // MD5 of "ann:realm:one", "bob:realm:two" and "ann:realm:three".
  EXPECT_EQ(read_file(file),
            "ann:realm:96afd22babd573dbc109e155bc91e3d2\n"
            "bob:realm:d55f02a1266ecf167ef957d87b692b7f\n");
  // The same user and realm replace the existing line; an empty password, as for bob below,
  // deletes it.
  EXPECT_EQ(mg_modify_passwords_file(file.c_str(), "realm", "ann", "three"), 1);
  EXPECT_EQ(mg_modify_passwords_file(file.c_str(), "realm", "bob", ""), 1);
  const std::string kept = read_file(file);
  EXPECT_EQ(kept, "ann:realm:20460a2951a5c872faf55850930c3ff1\n");
  struct row {
    const char* domain;
    const char* user;
  };
  // A colon separates the fields of a line and a newline ends it, so neither may occur in a name
  // or realm. Null arguments are refused as well.
  for (const row& bad : {row{"realm", "a:b"}, row{"realm", "a\nb"}, row{"re:alm", "c"},
                         row{nullptr, "c"}, row{"realm", nullptr}})
    EXPECT_EQ(mg_modify_passwords_file(file.c_str(), bad.domain, bad.user, "x"), 0);
  // Two paths that cannot be written: one in a folder that does not exist, one that is itself a
  // folder.
  EXPECT_EQ(mg_modify_passwords_file((dir / "no/such/dir").c_str(), "realm", "c", "x"), 0);
  EXPECT_EQ(mg_modify_passwords_file(dir.c_str(), "realm", "c", "x"), 0);
  // None of the refused calls may have touched the existing file.
  EXPECT_EQ(read_file(file), kept);
  fs::remove_all(dir);
}

TEST(MongooseGetVar, ReadsOnlyTheGivenLength) {
  char buf[8] = "junk";
  // The length 4 covers just "a=12", so the b=3 behind it must not be found.
  EXPECT_EQ(mg_get_var("a=12&b=3", 4, "a", buf, sizeof buf), 2);
  EXPECT_STREQ(buf, "12");
  EXPECT_EQ(mg_get_var("a=12&b=3", 4, "b", buf, sizeof buf), -1);
  // A failed look-up empties the buffer, which still held "12" from the call before.
  EXPECT_STREQ(buf, "");
  // With no room even for the terminating null, or no buffer at all, the answer is -2 although the
  // variable exists.
  EXPECT_EQ(mg_get_var("a=1", 3, "a", buf, 0), -2);
  EXPECT_EQ(mg_get_var("a=1", 3, "a", nullptr, 8), -2);
}

// The lists must be equal, so an extra exported symbol fails the test just as a lost one does.
TEST(MongooseExports, ExactlyTheTwelveFunctions) {
  FILE* p = popen("nm -D --defined-only " MONGOOSE_SO, "r");
  ASSERT_NE(p, nullptr);
  std::vector<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    std::string text(line);
    text.erase(text.find_last_not_of("\n") + 1);
    // nm prints address, type and name, so the text after the last blank is the symbol.
    names.push_back(text.substr(text.rfind(' ') + 1));
  }
  pclose(p);
  // Sorting by bytes makes the comparison independent of the order in which nm prints.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"mg_get_cookie", "mg_get_header", "mg_get_option",
                                             "mg_get_valid_option_names", "mg_get_var",
                                             "mg_modify_passwords_file", "mg_read", "mg_send_file",
                                             "mg_start", "mg_stop", "mg_version", "mg_write"}));
}

// The bare number is expected; the host's version text names the same engine version, so both
// expectations change together.
TEST(MongooseVersion, IsTheEngineVersion) { EXPECT_STREQ(mg_version(), "1.15"); }

}  // namespace
