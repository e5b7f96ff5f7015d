// binding_test.cpp - the binding's load step and wrappers against the recording fake library,
// each test in a child process: the exact arguments of every library call, the results passed
// back, and what a missing library or function does to the process.
#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "fake_child.hpp"
#include "libmongoose/libmongoose.hpp"

namespace {

using child::logged;

// No object lives at this address. It is a recognisable value that the tests look for again in the
// log, where it appears as CONN_TEXT.
const void* const CONN = reinterpret_cast<const void*>(std::uintptr_t{0x1234});
const std::string CONN_TEXT = "0x1234";

std::string line(const std::string& text) { return text + "\n"; }

// The function given to run works in the child, so its mg::load and setenv calls leave the test
// process alone. The string it returns comes back through report(); if the process ends earlier,
// report() is empty.
class BindingTest : public child::ChildTest {};

TEST_F(BindingTest, LoadIsSilentAndSetsEveryPiece) {
  ASSERT_EQ(run(FAKE_WHOLE, {},
                [] {
                  mg::load();
                  // Each handle gives one character, so a function that was not bound shows as a
                  // "-" at its place in this list.
                  const std::vector<clib::routine> handles = {mg::_mg_start_,
                                                              mg::_mg_stop_,
                                                              mg::_mg_get_option_,
                                                              mg::_mg_get_valid_option_names_,
                                                              mg::_mg_modify_passwords_file_,
                                                              mg::_mg_write_,
                                                              mg::_mg_send_file_,
                                                              mg::_mg_read_,
                                                              mg::_mg_get_header_,
                                                              mg::_mg_get_var_,
                                                              mg::_mg_get_cookie_,
                                                              mg::_mg_version_};
                  std::string r;
                  for (clib::routine h : handles) r += h == clib::NOT_FOUND ? "-" : "+";
                  r += " lib=" + std::to_string(mg::libmongoose_lib() != 0);
                  // Two separate flags written side by side: the expected "11" means that both are
                  // true, not the number eleven.
                  r += " flags=" + std::to_string(mg::routes_available()) +
                       std::to_string(mg::code_handlers_available());
                  // The sizes are unsigned, so a sum of 0 means that all three containers are
                  // empty.
                  r += " routes=" +
                       std::to_string(mg::route_names().size() + mg::route_handlers().size() +
                                      mg::status_code_handlers().size());
                  // The two replies differ only in text/plain against text/html, ten characters
                  // against nine, hence 64 and 63.
                  r += " sizes=" + std::to_string(mg::STANDARD_TEXT_REPLY().size()) + "," +
                       std::to_string(mg::STANDARD_HTML_REPLY().size());
                  return r + "\n" + mg::STANDARD_TEXT_REPLY() + "|" + mg::STANDARD_HTML_REPLY();
                }),
            0);
  EXPECT_EQ(out(), "");
  EXPECT_EQ(err(), "");
  EXPECT_EQ(log(), "");  // loading calls none of the library's functions
  EXPECT_EQ(report(),
            "++++++++++++ lib=1 flags=11 routes=0 sizes=64,63\n"
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n|"
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n");
}

TEST_F(BindingTest, WriteSendsEveryByteWithItsLength) {
  // The explicit length keeps the zero bytes; built from the literal alone, the string would end
  // after "a". The last byte is a zero too, so a wrapper that measured the text with strlen would
  // log a shorter length than 4.
  const std::string with_zeros("a\0b\0", 4);
  ASSERT_EQ(run(FAKE_WHOLE, {},
                [&] {
                  mg::load();
                  std::string r;
                  r += std::to_string(mg::write(CONN, mg::STANDARD_HTML_REPLY())) + " ";
                  r += std::to_string(mg::write(CONN, "")) + " ";
                  r += std::to_string(mg::write(CONN, with_zeros)) + " ";
                  // The format signs must go out as they are: five bytes in, five bytes logged,
                  // and no arguments looked for.
                  r += std::to_string(mg::wprintf(CONN, "%d %s"));
                  return r;
                }),
            0);
  EXPECT_EQ(report(), "63 0 4 5");
  EXPECT_EQ(
      log(),
      line("mg_write conn=" + CONN_TEXT + " len=63 data=" +
           "\"HTTP/1.1 200 OK\\r\\nContent-Type: text/html\\r\\nConnection: close\\r\\n\\r\\n\"") +
          line("mg_write conn=" + CONN_TEXT + " len=0 data=\"\"") +
          line("mg_write conn=" + CONN_TEXT + " len=4 data=\"a\\0b\\0\"") +
          line("mg_write conn=" + CONN_TEXT + " len=5 data=\"%d %s\""));
  EXPECT_EQ(out(), "");
}

TEST_F(BindingTest, WriteOnNullConnectionCallsNothingButGetVarStillCalls) {
  ASSERT_EQ(run(FAKE_WHOLE, {},
                [] {
                  mg::load();
                  // Both calls must give 0 without reaching the library. The sum alone could not
                  // prove that, but the log, which holds nothing except the get_var line, does.
                  int written =
                      mg::write(nullptr, mg::STANDARD_HTML_REPLY()) + mg::wprintf(nullptr, "x");
                  // Empty data is no reason to return early: the library is still asked, and the
                  // untouched buffer comes back as 1024 zero bytes.
                  std::string value = mg::get_var("", "num_words", 1024);
                  return std::to_string(written) + " " + std::to_string(value.size());
                }),
            0);
  EXPECT_EQ(report(), "0 1024");
  EXPECT_EQ(log(),
            line("mg_get_var data=\"\" data_len=0 name=\"num_words\" buf_len=1024 buf_zeroed=1"));
}

TEST_F(BindingTest, WriteAndReadResultsComeBackUnchanged) {
  // The fake takes one result per write from this list. The extremes of a 32-bit int, and values
  // unrelated to the four bytes sent, show that the wrapper neither clamps nor interprets what it
  // gets.
  ASSERT_EQ(run(FAKE_WHOLE, {{"FAKE_MG_WRITE_RESULT", "-1,0,2147483647,-2147483648"}},
                [] {
                  mg::load();
                  std::string r;
                  for (int i = 0; i < 4; ++i) r += std::to_string(mg::write(CONN, "page")) + " ";
                  // Seven dashes and the closing zero. The read delivers three bytes although five
                  // are allowed, so "xyz----" shows that the wrapper neither clears the buffer nor
                  // ends the text after the data.
                  char buffer[8] = "-------";
                  setenv("FAKE_MG_READ_BYTES", "xyz", 1);
                  r += std::to_string(mg::read(CONN, buffer, 5)) + " " + buffer + " ";
                  setenv("FAKE_MG_READ_RESULT", "-1", 1);
                  // A shifted pointer and a length of 0 must both reach the library as given, and
                  // its -1 must come back.
                  r += std::to_string(mg::read(CONN, buffer + 1, 0));
                  // The buffer's address is known only in the child, so it travels in the report,
                  // and the parent builds the expected log lines from it.
                  return r + "\n" + child::address(buffer) + "\n" + child::address(buffer + 1);
                }),
            0);
  const std::string writes = line("mg_write conn=" + CONN_TEXT + " len=4 data=\"page\"");
  std::istringstream r(report());
  std::string results, buffer, next;
  std::getline(r, results);
  std::getline(r, buffer);
  std::getline(r, next);
  EXPECT_EQ(results, "-1 0 2147483647 -2147483648 3 xyz---- -1");
  EXPECT_EQ(log(), writes + writes + writes + writes +
                       line("mg_read conn=" + CONN_TEXT + " buf=" + buffer + " len=5") +
                       line("mg_read conn=" + CONN_TEXT + " buf=" + next + " len=0"));
}

TEST_F(BindingTest, GetVarReturnsTheWholeZeroFilledBuffer) {
  ASSERT_EQ(run(FAKE_WHOLE, {},
                [] {
                  mg::load();
                  std::string r;
                  // Sizes 0 and -5 are replaced by 1024, as the logged buf_len shows, while 3 is
                  // kept.
                  for (int size : {1024, 0, -5, 3})
                    r += logged(mg::get_var("num_words=5&x=%41+b", "num_words", size)) + " ";
                  r += logged(mg::get_var("num_words=5&x=%41+b", "x", 8)) + " ";
                  r += logged(mg::get_var("num_words=5&x=%41+b", "missing", 4)) + " ";
                  // From here on the fake writes these bytes instead of looking up the name, so
                  // this comes after the lookups. Six bytes offered to a buffer of four give
                  // "abcd": the result may be full, with no zero byte at its end.
                  setenv("FAKE_MG_GET_VAR_BYTES", "abcdef", 1);
                  r += logged(mg::get_var(std::string("a\0b", 3), "q", 4));
                  return r;
                }),
            0);
  // The result is as long as the buffer, not as the value: "5" and 1023 zero bytes make 1024.
  // Callers therefore see the padding as part of the string.
  const std::string five = logged("5" + std::string(1023, '\0'));
  EXPECT_EQ(report(), five + " " + five + " " + five + " " + logged(std::string("5\0\0", 3)) + " " +
                          logged(std::string("A b\0\0\0\0\0", 8)) + " " +
                          logged(std::string(4, '\0')) + " \"abcd\"");
  // The data is logged still encoded, with its full 19 bytes, so "%41+b" becomes "A b" only behind
  // the library call.
  const std::string data = "data=\"num_words=5&x=%41+b\" data_len=19";
  EXPECT_EQ(log(),
            line("mg_get_var " + data + " name=\"num_words\" buf_len=1024 buf_zeroed=1") +
                line("mg_get_var " + data + " name=\"num_words\" buf_len=1024 buf_zeroed=1") +
                line("mg_get_var " + data + " name=\"num_words\" buf_len=1024 buf_zeroed=1") +
                line("mg_get_var " + data + " name=\"num_words\" buf_len=3 buf_zeroed=1") +
                line("mg_get_var " + data + " name=\"x\" buf_len=8 buf_zeroed=1") +
                line("mg_get_var " + data + " name=\"missing\" buf_len=4 buf_zeroed=1") +
                line("mg_get_var data=\"a\\0b\" data_len=3 name=\"q\" buf_len=4 buf_zeroed=1"));
}

// A result above zero only says that there is a cookie; it is not used as the length. The text
// ends at the first zero byte or at the buffer's size: result 5 with "ab\0cd" gives "ab", and
// result 6 with size 4 gives "abcd".
TEST_F(BindingTest, GetCookieTrustsOnlyAPositiveResult) {
  // {bytes the library writes, its result, size asked for, expected text}
  const std::vector<std::tuple<std::string, std::string, int, std::string>> cases = {
      {"abc", "3", 1024, "abc"},
      {"abc", "0", 1024, ""},
      {"abc", "-1", 1024, ""},
      {"abcdef", "6", 4, "abcd"},  // a full buffer without a zero byte: never more than the size
      {"ab\\0cd", "5", 16, "ab"},
      {"\\xe9\\xff", "2", 0, "\xe9\xff"},
  };
  ASSERT_EQ(run(FAKE_WHOLE, {},
                [&] {
                  mg::load();
                  std::string r;
                  for (const auto& [bytes, result, size, expected] : cases) {
                    // Each round overwrites the values of the one before, so a single child can go
                    // through all the cases.
                    setenv("FAKE_MG_COOKIE_BYTES", bytes.c_str(), 1);
                    setenv("FAKE_MG_COOKIE_RESULT", result.c_str(), 1);
                    r += logged(mg::get_cookie(CONN, "session", size)) + "\n";
                  }
                  return r;
                }),
            0);
  std::string expected_report, expected_log;
  for (const auto& [bytes, result, size, expected] : cases) {
    expected_report += logged(expected) + "\n";
    // A size of 0 asks for the default of 1024. Every case expects a log line, also those with a
    // result of 0 or -1, because the library has to be asked before its answer can be judged.
    expected_log += line("mg_get_cookie conn=" + CONN_TEXT + " name=\"session\" buf_len=" +
                         std::to_string(size == 0 ? 1024 : size) + " buf_zeroed=1");
  }
  EXPECT_EQ(report(), expected_report);
  EXPECT_EQ(log(), expected_log);
}

TEST_F(BindingTest, GetHeaderReadsNullAsEmpty) {
  // The first call runs without FAKE_MG_HEADER and covers the null answer. The second passes a
  // null connection, which, unlike in write, still reaches the library and is logged as 0x0.
  ASSERT_EQ(run(FAKE_WHOLE, {},
                [] {
                  mg::load();
                  std::string r = logged(mg::get_header(CONN, "Host")) + " ";
                  setenv("FAKE_MG_HEADER", "a\\xe9b", 1);
                  return r + logged(mg::get_header(nullptr, "Content-Type"));
                }),
            0);
  EXPECT_EQ(report(), "\"\" \"a\\xe9b\"");
  EXPECT_EQ(log(), line("mg_get_header conn=" + CONN_TEXT + " name=\"Host\"") +
                       line("mg_get_header conn=0x0 name=\"Content-Type\""));
}

TEST_F(BindingTest, VersionIsAFreshCopyAndNullReadsEmpty) {
  ASSERT_EQ(run(FAKE_WHOLE, {},
                [] {
                  mg::load();
                  std::string first = mg::version();
                  first += "!";  // a copy of ours: the library's text must not change
                  std::string r = first + " " + mg::version();
                  // The value "null" makes the fake return a null pointer rather than that word;
                  // the wrapper must turn it into an empty string.
                  setenv("FAKE_MG_VERSION", "null", 1);
                  return r + " " + logged(mg::version());
                }),
            0);
  EXPECT_EQ(report(), "fake 1.0! fake 1.0 \"\"");
  // One line for each call: the version is asked for anew every time and not kept.
  EXPECT_EQ(log(), "mg_version\nmg_version\nmg_version\n");
}

TEST_F(BindingTest, SendFilePassesThePath) {
  ASSERT_EQ(run(FAKE_WHOLE, {},
                [] {
                  mg::load();
                  mg::send_file(CONN, "www/index.html");
                  return std::string();
                }),
            0);
  EXPECT_EQ(log(), line("mg_send_file conn=" + CONN_TEXT + " path=\"www/index.html\""));
}

// A missing function is found out only when its wrapper is called, and then ends the process.
TEST_F(BindingTest, MissingFunctionEndsTheProcessOnlyWhenCalled) {
  // The same line is expected on standard error and in clib-crash.txt; the -1 in it is the handle
  // of the function that was not found.
  const std::string refused = "clib : fatal error: call through unbound C routine handle -1\n";
  for (const auto& [library, missing] :
       {std::pair{FAKE_NO_SEND_FILE, "send_file"}, std::pair{FAKE_NO_VERSION, "version"}}) {
    SCOPED_TRACE(missing);
    // Both rounds use the same directory. Emptying it keeps the log and crash file of the first
    // round from being taken for those of the second.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string which = missing;
    EXPECT_EQ(run(library, {},
                  [&] {
                    mg::load();
                    std::printf("loaded %d %d\n", mg::_mg_send_file_ == clib::NOT_FOUND,
                                mg::_mg_version_ == clib::NOT_FOUND);
                    mg::write(CONN, "still works");
                    // The next call ends the process, so the line is flushed first and does not
                    // depend on how that happens.
                    std::fflush(stdout);
                    if (which == "send_file") mg::send_file(CONN, "x");
                    else mg::version();
                    // Reached only if the wrapper came back; the extra output would then fail the
                    // check of out(), and the exit status would differ too.
                    std::printf("returned\n");
                    return std::string("returned");
                  }),
              1);
    EXPECT_EQ(out(), which == "send_file" ? "loaded 1 0\n" : "loaded 0 1\n");
    EXPECT_EQ(err(), refused);
    EXPECT_EQ(file("clib-crash.txt"), refused);
    // The write before the fatal call shows that one missing function leaves the others usable,
    // and the single line shows that nothing reached the library afterwards.
    EXPECT_EQ(log(), line("mg_write conn=" + CONN_TEXT + " len=11 data=\"still works\""));
  }
}

TEST_F(BindingTest, NoLibraryEndsTheLoadWithTheClibLine) {
  // With no library name given, mg::load itself has to end the process with status 1. Its message
  // goes to standard output, unlike the one for an unbound function, and the empty report shows
  // that the body never finished.
  EXPECT_EQ(run("", {},
                [] {
                  mg::load();
                  std::printf("returned\n");
                  return std::string("returned");
                }),
            1);
  EXPECT_EQ(out(), "clib : could not load shared library/dll './lib/libmongoose.so'\n");
  EXPECT_EQ(err(), "");
  EXPECT_EQ(report(), "");
}

// ---- Server options and control.

TEST_F(BindingTest, StartPassesANullEndedArrayOfCopies) {
  // Two different made-up values, so that a swap of callback and user data would show in the log.
  const void* callback = reinterpret_cast<const void*>(std::uintptr_t{0x10});
  const void* user_data = reinterpret_cast<const void*>(std::uintptr_t{0x20});
  ASSERT_EQ(run(FAKE_WHOLE, {},
                [&] {
                  mg::load();
                  std::uintptr_t context =
                      mg::start(callback, user_data, {"listening_ports", "127.0.0.1:0"});
                  // A null callback and an empty list are still passed on, logged as options=0.
                  // The fake returns the same context as before, which the report confirms with
                  // its "1".
                  std::uintptr_t again = mg::start(nullptr, nullptr, {});
                  mg::stop(context);
                  setenv("FAKE_MG_START_NULL", "1", 1);
                  // An empty value is an option text like any other and must not be taken for the
                  // end of the array, hence options=2. The library's null result comes back as 0.
                  std::uintptr_t none = mg::start(callback, nullptr, {"p", ""});
                  return std::to_string(context != 0 && context == again) + " " +
                         std::to_string(none) + "\n" + child::address(context);
                }),
            0);
  const std::string r = report();
  EXPECT_EQ(r.substr(0, r.find('\n')), "1 0");
  // The second report line carries the context's address out of the child; the expected mg_stop
  // line is built from it.
  const std::string context = r.substr(r.find('\n') + 1);
  EXPECT_EQ(
      log(),
      line("mg_start callback=0x10 user_data=0x20 options=2 \"listening_ports\" \"127.0.0.1:0\"") +
          line("mg_start callback=0x0 user_data=0x0 options=0") + line("mg_stop ctx=" + context) +
          line("mg_start callback=0x10 user_data=0x0 options=2 \"p\" \"\""));
  EXPECT_EQ(out(), "");
}

TEST_F(BindingTest, NullContextListsEveryNameEmptyAndPrintsNothing) {
  ASSERT_EQ(run(FAKE_WHOLE, {},
                [] {
                  mg::load();
                  // A null context must print not even the heading, and it must not ask for the
                  // table either: the one logged call belongs to get_options.
                  mg::display_config(0);
                  std::fflush(stdout);
                  std::string r;
                  for (const auto& [name, value] : mg::get_options(0))
                    r += name + "=" + std::get<std::string>(value) + ",";
                  return r;
                }),
            0);
  EXPECT_EQ(out(), "");
  EXPECT_EQ(log(), "mg_get_valid_option_names\n");  // once, for get_options; never mg_get_option
  // mg::load ran only in the child, so this process has to build its own option list before
  // reading it.
  mg::build_config_options();
  std::string expected;
  // Every option is listed twice, under its short name and then its long one, both with an empty
  // value.
  for (const auto& [short_name, long_name, fallback] : mg::config_options())
    expected += std::string(short_name) + "=," + std::string(long_name) + "=,";
  EXPECT_EQ(report(), expected);
}

TEST_F(BindingTest, OptionsAreQueriedOnceByShortName) {
  // The table is given as short=long pairs, and FAKE_MG_OPTION_NULL names the option whose value
  // is a null pointer.
  ASSERT_EQ(run(FAKE_WHOLE,
                {{"FAKE_MG_OPTION_TABLE", "p=listening_ports,r=document_root,t=num_threads"},
                 {"FAKE_MG_OPTION_NULL", "r"}},
                [] {
                  mg::load();
                  std::string r;
                  for (const auto& [name, value] : mg::get_options(0x40))
                    r += name + "=" + std::get<std::string>(value) + ",";
                  return r;
                }),
            0);
  EXPECT_EQ(report(),
            "p=value:p,listening_ports=value:p,r=,document_root=,t=value:t,num_threads=value:t,");
  // Three queries serve six entries: the value found by the short name is used for the long name
  // as well, and the null one for "r" reads as empty under both.
  EXPECT_EQ(log(),
            "mg_get_valid_option_names\n"
            "mg_get_option ctx=0x40 name=\"p\"\n"
            "mg_get_option ctx=0x40 name=\"r\"\n"
            "mg_get_option ctx=0x40 name=\"t\"\n");
}

TEST_F(BindingTest, DisplayConfigPadsLongNamesToThirtyColumns) {
  const std::string thirty = "an_option_name_of_thirty_chars";
  const std::string longer = "an_option_name_of_thirty_one_c_";
  // Guards the test's own data: with another length, the name would no longer sit exactly on the
  // column edge.
  ASSERT_EQ(thirty.size(), 30u);
  ASSERT_EQ(
      run(FAKE_WHOLE,
          {{"FAKE_MG_OPTION_TABLE", "p=listening_ports,x=" + thirty + ",y=" + longer + ",z=z"},
           {"FAKE_MG_OPTION_NULL", "x"}},
          [] {
            mg::load();
            mg::display_config(0x40);
            return std::string();
          }),
      0);
  // "listening_ports" has 15 characters and gets 15 spaces before " = ". The name of 30 gets none,
  // and the one of 31 is neither cut nor padded. A null value leaves the line empty after the
  // sign, and the option whose long name is the single letter "z" has no line.
  EXPECT_EQ(out(),
            "---- Server Configuration\n"
            "listening_ports                = value:p\n" +
                thirty + " = \n" + longer + " = value:y\n");
}

TEST_F(BindingTest, OddOptionTables) {
  // {table, listing of get_options, output of display_config}
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"", "", "---- Server Configuration\n"},      // first entry has a null short name
      {"null", "", "---- Server Configuration\n"},  // no table at all
      {"a=b,c=d", "a=value:a,b=value:a,c=value:c,d=value:c,", "---- Server Configuration\n"},
  };
  // With a context that is not null, the heading is printed even when there is nothing to list. In
  // the last case get_options gives all four names, but display_config leaves out the long names
  // of one letter.
  for (const auto& [table, listing, printed] : cases) {
    SCOPED_TRACE(table);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    ASSERT_EQ(run(FAKE_WHOLE, {{"FAKE_MG_OPTION_TABLE", table}},
                  [] {
                    mg::load();
                    mg::display_config(0x40);
                    std::string r;
                    for (const auto& [name, value] : mg::get_options(0x40))
                      r += name + "=" + std::get<std::string>(value) + ",";
                    return r;
                  }),
              0);
    EXPECT_EQ(report(), listing);
    EXPECT_EQ(out(), printed);
  }
}

TEST_F(BindingTest, ValidOptionNamesGivesTheTableAddressUnchanged) {
  ASSERT_EQ(run(FAKE_WHOLE, {},
                [] {
                  mg::load();
                  using table_fn = const void* (*)();
                  // The function is looked up in the global symbol scope, which relies on the
                  // library being loaded already, so mg::load has to come first. The comparison is
                  // made in the child because the address has a meaning only there.
                  auto direct =
                      reinterpret_cast<table_fn>(dlsym(RTLD_DEFAULT, "mg_get_valid_option_names"));
                  return std::to_string(mg::get_valid_option_names() ==
                                        reinterpret_cast<std::uintptr_t>(direct()));
                }),
            0);
  EXPECT_EQ(report(), "1");
}

TEST_F(BindingTest, ModifyPasswordsFilePassesTextsInOrderAndItsResult) {
  ASSERT_EQ(run(FAKE_WHOLE, {},
                [] {
                  mg::load();
                  std::string r;
                  // The results 1, 0 and -3 must come back as they are, not reduced to true or
                  // false.
                  for (const char* result : {"1", "0", "-3"}) {
                    setenv("FAKE_MG_PASSWORDS_RESULT", result, 1);
                    r += std::to_string(mg::modify_passwords_file(".htpasswd", "example.com", "ann",
                                                                  "s%cret")) +
                         " ";
                  }
                  return r;
                }),
            0);
  EXPECT_EQ(report(), "1 0 -3 ");
  // The "%c" in the password would be changed if the text were ever used as a format. The four
  // texts differ from one another, so a swapped pair would show as well.
  const std::string call = line(
      "mg_modify_passwords_file file=\".htpasswd\" domain=\"example.com\" user=\"ann\" "
      "password=\"s%cret\"");
  EXPECT_EQ(log(), call + call + call);
}

}  // namespace
