// start_checks_test.cpp - option values that mg_start refuses, in this process.
#include <string>

#include <gtest/gtest.h>

#include "mongoose.h"

namespace {

TEST(MongooseStartChecks, EmptyPortsOtherSwitchWordsAndBadMillisecondsStartNoServer) {
  struct row {
    const char* name;
    const char* value;
    const char* err;
  };
  // The short names p and k are reported under their long names, and YES shows that the switch
  // words are matched with their case. The last row is a plain number and still refused, so the
  // milliseconds have an upper bound as well as having to be above zero.
  const row rows[] = {
      {"listening_ports", "", "libmongoose: no port to listen on: listening_ports is empty\n"},
      {"p", "", "libmongoose: no port to listen on: listening_ports is empty\n"},
      {"k", "maybe", "libmongoose: enable_keep_alive takes yes or no, not 'maybe'\n"},
      {"enable_directory_listing", "YES",
       "libmongoose: enable_directory_listing takes yes or no, not 'YES'\n"},
      {"request_timeout_ms", "abc",
       "libmongoose: request_timeout_ms takes a number of milliseconds, not 'abc'\n"},
      {"cgi_timeout_ms", "0",
       "libmongoose: cgi_timeout_ms takes a number of milliseconds, not '0'\n"},
      {"cgi_timeout_ms", "-5",
       "libmongoose: cgi_timeout_ms takes a number of milliseconds, not '-5'\n"},
      {"cgi_timeout_ms", "123456789",
       "libmongoose: cgi_timeout_ms takes a number of milliseconds, not '123456789'\n"},
  };
  for (const row& r : rows) {
    const char* options[] = {r.name, r.value, nullptr};
    // The capture is opened and closed once per row, so each message is compared alone and in
    // full; further output on standard error would fail the row.
    testing::internal::CaptureStderr();
    // EXPECT rather than ASSERT lets the row go on to end its capture and the remaining rows run.
    EXPECT_EQ(mg_start(nullptr, nullptr, options), nullptr) << r.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), r.err);
  }
}

TEST(MongooseStartChecks, RequestTimeoutIsTakenBesideTheTable) {
  // Port 0 lets the system pick a free port, so tests running side by side do not collide.
  const char* options[] = {"p", "127.0.0.1:0", "request_timeout_ms", "1500", nullptr};
  mg_context* ctx = mg_start(nullptr, nullptr, options);
  ASSERT_NE(ctx, nullptr);
  EXPECT_STREQ(mg_get_option(ctx, "request_timeout_ms"), "1500");
  mg_stop(ctx);
}

}  // namespace
