// record_test.cpp - the request record read into key/value lists, kvget, and the module's fixed
// constants and option table; records are built by hand, no library is loaded.
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "libmongoose/libmongoose.hpp"
#include "mongoose.h"

namespace {

using mg::header_list;
using mg::kv_list;
using mg::value;
using text = std::string;
using number = std::int64_t;

// Zeroing the whole struct leaves every text pointer null, every number 0 and all header slots
// blank, so a test sets only the fields it is about and the rest read as absent.
mg_request_info empty_record() {
  mg_request_info r;
  std::memset(&r, 0, sizeof r);
  return r;
}

// A record whose every field holds something distinct; the texts live in the caller's buffers.
mg_request_info full_record(char* method, char* query) {
  mg_request_info r = empty_record();
  r.user_data = reinterpret_cast<void*>(std::uintptr_t{0x5150});
  // The method and query come from the caller as writable arrays because one test overwrites them
  // later. The other texts are string literals with their const cast away, so nothing may write
  // through those pointers.
  r.request_method = method;
  r.uri = const_cast<char*>("/wordshow");
  r.http_version = const_cast<char*>("1.1");
  r.query_string = query;
  r.remote_user = const_cast<char*>("ann");
  r.log_message = const_cast<char*>("");
  r.remote_ip = 0x7f000001;
  r.remote_port = 54321;
  // A negative status shows that the sign survives the widening to a 64-bit number.
  r.status_code = -2;
  r.is_ssl = 1;
  r.num_headers = 2;
  r.http_headers[0] = {const_cast<char*>("Host"), const_cast<char*>("127.0.0.1")};
  r.http_headers[1] = {const_cast<char*>("Accept"), const_cast<char*>("")};
  // This third slot lies past num_headers, which is 2. A reader that walked the slots without
  // heeding the count would return an extra pair and fail the comparisons.
  r.http_headers[2] = {const_cast<char*>("Unused"), const_cast<char*>("slot")};
  return r;
}

kv_list full_list(const header_list* headers) {
  kv_list list = {
      {"user_data", number{0x5150}},
      {"request_method", text("GET")},
      {"uri", text("/wordshow")},
      {"http_version", text("1.1")},
      {"query_string", text("num_words=5")},
      {"remote_user", text("ann")},
      {"log_message", text("")},
      {"remote_ip", number{2130706433}},
      {"remote_ip_addr", text("127.0.0.1")},
      {"remote_port", number{54321}},
      {"status_code", number{-2}},
      {"is_ssl", number{1}},
      {"num_headers", number{2}},
  };
  if (headers != nullptr) list.emplace_back("http_headers", *headers);
  return list;
}

TEST(MgRecordTest, NullConnectionGivesEmptyLists) {
  EXPECT_TRUE(mg::parse_request(nullptr, 0).empty());
  EXPECT_TRUE(mg::parse_request(nullptr, 1).empty());
  EXPECT_TRUE(mg::parse_headers(nullptr).empty());
  EXPECT_EQ(mg::kvget(mg::parse_request(nullptr, 0), text("query_string"), text("")),
            value(text("")));
}

TEST(MgRecordTest, ThirteenPairsOrFourteenWithTheHeaders) {
  char method[] = "GET", query[] = "num_words=5";
  const mg_request_info record = full_record(method, query);
  const header_list headers = {{"Host", "127.0.0.1"}, {"Accept", ""}};
  EXPECT_EQ(mg::parse_request(&record, 0), full_list(nullptr));
  for (int flag : {1, -1, 7})
    EXPECT_EQ(mg::parse_request(&record, flag), full_list(&headers)) << flag;
  EXPECT_EQ(mg::parse_headers(&record), headers);
}

TEST(MgRecordTest, ListHoldsCopiesThatOutliveTheRecord) {
  char method[] = "GET", query[] = "num_words=5";
  mg_request_info record = full_record(method, query);
  const kv_list list = mg::parse_request(&record, 1);
  // Both replacements are exactly as long as the texts they overwrite, so they fit the arrays,
  // which have no spare room.
  std::strcpy(method, "PUT");
  std::strcpy(query, "num_words=9");
  // Filling the record with 0xff ruins its pointers and numbers. A list that still referred to the
  // record or to the two buffers could no longer match the values expected below.
  std::memset(&record, 0xff, sizeof record);
  const header_list headers = {{"Host", "127.0.0.1"}, {"Accept", ""}};
  EXPECT_EQ(list, full_list(&headers));
}

TEST(MgRecordTest, NullTextsReadAsEmptyAndEveryPairStays) {
  const mg_request_info record = empty_record();
  const kv_list list = mg::parse_request(&record, 0);
  ASSERT_EQ(list.size(), 13u);
  for (const char* key :
       {"request_method", "uri", "http_version", "query_string", "remote_user", "log_message"})
    EXPECT_EQ(mg::kvget(list, text(key), number{-1}), value(text(""))) << key;
  EXPECT_EQ(mg::kvget(list, text("user_data"), text("none")), value(number{0}));
  EXPECT_EQ(mg::kvget(list, text("remote_ip_addr"), text("none")), value(text("0.0.0.0")));
}

TEST(MgRecordTest, RemoteAddressIsUnsignedWithItsDottedText) {
  const std::vector<std::tuple<std::uint32_t, number, text>> cases = {
      {0x7f000001u, 2130706433, "127.0.0.1"},       {0xc0000201u, 3221225985, "192.0.2.1"},
      {0x80000001u, 2147483649, "128.0.0.1"},       {0u, 0, "0.0.0.0"},
      {0xffffffffu, 4294967295, "255.255.255.255"},
  };
  for (const auto& [ip, expected, dotted] : cases) {
    mg_request_info record = empty_record();
    record.remote_ip = ip;
    const kv_list list = mg::parse_request(&record, 0);
    EXPECT_EQ(mg::kvget(list, text("remote_ip"), text()), value(expected)) << dotted;
    EXPECT_EQ(mg::kvget(list, text("remote_ip_addr"), text()), value(dotted));
  }
}

TEST(MgRecordTest, HeaderCountsBeyondTheSlotsOrBelowOne) {
  std::vector<std::string> names, values;
  for (int i = 0; i < MG_MAX_HEADERS; ++i) {
    names.push_back("H" + std::to_string(i));
    values.push_back("v" + std::to_string(i));
  }
  mg_request_info record = empty_record();
  header_list all;
  for (int i = 0; i < MG_MAX_HEADERS; ++i) {
    record.http_headers[i] = {names[i].data(), values[i].data()};
    all.emplace_back(names[i], values[i]);
  }
  // {num_headers, pairs expected}
  for (const auto& [count, expected] : std::vector<std::pair<int, std::size_t>>{
           {0, 0}, {-1, 0}, {-2147483647 - 1, 0}, {1, 1}, {32, 32}, {40, 32}, {2147483647, 32}}) {
    record.num_headers = count;
    const header_list read = mg::parse_headers(&record);
    EXPECT_EQ(read, header_list(all.begin(), all.begin() + expected)) << count;
    // The count itself goes into the list as the record holds it.
    EXPECT_EQ(mg::kvget(mg::parse_request(&record, 1), text("num_headers"), text()),
              value(number{count}));
  }
}

TEST(MgRecordTest, TextsStopAtTheFirstZeroAndKeepHighBytes) {
  char uri[] = "/a\0hidden";
  char high[] = "\xe9t\xe9\xff";
  mg_request_info record = empty_record();
  record.uri = uri;
  record.query_string = high;
  record.num_headers = 1;
  record.http_headers[0] = {high, uri};
  const kv_list list = mg::parse_request(&record, 1);
  EXPECT_EQ(mg::kvget(list, text("uri"), text()), value(text("/a")));
  EXPECT_EQ(mg::kvget(list, text("query_string"), text()), value(text("\xe9t\xe9\xff")));
  EXPECT_EQ(mg::kvget(list, text("http_headers"), text()),
            value(header_list{{"\xe9t\xe9\xff", "/a"}}));
}

TEST(MgRecordTest, KvgetMatchesTheFirstEqualKeyOnly) {
  const kv_list list = {
      {"a", text("first")}, {"num", number{5}}, {"a", text("second")}, {"", text("blank")}};
  const header_list headers = {{"Cookie", "x=1"}, {"cookie", "lower"}, {"Cookie", "x=2"}};
  const value fallback = header_list{{"default", "kept"}};
  // {key, value expected from list}
  const std::vector<std::pair<value, value>> cases = {
      {text("a"), text("first")},
      {text("num"), number{5}},
      {text("A"), fallback},
      {text("a "), fallback},
      {number{1}, fallback},
      {text(""), text("blank")},
      {header_list{}, text("blank")},  // an empty list is the empty text
      {header_list{{"a", "first"}}, fallback},
  };
  for (const auto& [key, expected] : cases) EXPECT_EQ(mg::kvget(list, key, fallback), expected);
  EXPECT_EQ(mg::kvget(kv_list{}, text("a"), number{3}), value(number{3}));
  EXPECT_EQ(mg::kvget(headers, text("Cookie"), text()), value(text("x=1")));
  EXPECT_EQ(mg::kvget(headers, text("COOKIE"), number{0}), value(number{0}));
}

TEST(MgConstantsTest, FixedTextsAndNumbers) {
  EXPECT_STREQ(mg::MODULENAME, "libmongoose");
  EXPECT_EQ(mg::SOEXT, "so");
  EXPECT_EQ(std::vector<int>({mg::true_, mg::false_, mg::NULL_, mg::KEY, mg::VAL}),
            std::vector<int>({1, 0, 0, 1, 2}));
  EXPECT_EQ(
      std::vector<int>({mg::MG_NEW_REQUEST, mg::MG_HTTP_ERROR, mg::MG_EVENT_LOG, mg::MG_INIT_SSL,
                        mg::MG_REQUEST_COMPLETE, mg::IS_LOCAL, mg::IS_PLUGIN, mg::ROUTE_LIB,
                        mg::ROUTE_NAME, mg::ROUTE_ID, mg::ROUTE_TYPE, mg::ROUTE_SHUTDOWN}),
      std::vector<int>({0, 1, 2, 3, 4, 1, 2, 1, 2, 3, 4, 5}));
  // The binding's event codes are the library's.
  EXPECT_EQ(mg::MG_REQUEST_COMPLETE, int(::MG_REQUEST_COMPLETE));
  EXPECT_EQ(mg::PLUGIN_REQUEST_HANDLER, "request_handler");
  EXPECT_EQ(mg::MESSAGE_FAILED_TO_START, "failed to start mongoose embedded web server");
  EXPECT_EQ(mg::MESSAGE_START_LISTEN,
            "----\nmongoose embedded web server listening on port(s) %s\npress ESC key to "
            "terminate server ... ");
  EXPECT_EQ(mg::STANDARD_PAGE_NOT_FOUND_REPLY, "404 - Page Not Found");
  EXPECT_EQ(mg::STANDARD_ERROR_REPLY, "HTTP/1.1 %d XX\r\nConnection: close\r\n\r\nerror[%d]");
}

TEST(MgConstantsTest, OptionTableHasItsTwentyThreeRowsInOrder) {
  using row = mg::option_row;
  const std::optional<std::string_view> none;
  const std::vector<row> expected = {
      {"C", "cgi_pattern", "**.cgi$|**.pl$|**.php$"},
      {"E", "cgi_environment", none},
      {"G", "put_delete_passwords_file", none},
      {"I", "cgi_interpreter", none},
      {"P", "protect_uri", none},
      {"R", "authentication_domain", "example.com"},
      {"S", "ssi_pattern", "**.shtml$|**.shtm$"},
      {"a", "access_log_file", none},
      {"c", "ssl_chain_file", none},
      {"d", "enable_directory_listing", "yes"},
      {"e", "error_log_file", none},
      {"g", "global_passwords_file", none},
      {"i", "index_files", "index.html,index.htm,index.cgi"},
      {"k", "enable_keep_alive", "no"},
      {"l", "access_control_list", none},
      {"M", "max_request_size", "16384"},
      {"m", "extra_mime_types", none},
      {"p", "listening_ports", "8080"},
      {"r", "document_root", "."},
      {"s", "ssl_certificate", none},
      {"t", "num_threads", "10"},
      {"u", "run_as_user", none},
      {"w", "url_rewrite_patterns", none},
  };
  mg::build_config_options();
  mg::build_config_options();  // the constructor has no guard; a second run changes nothing
  EXPECT_EQ(mg::config_options(), expected);  // a row without a default holds none, not ""
}

}  // namespace
