// handler.cpp - the request handler: the count from num_words, then the reply header and the
// page, written whole when it surely fits one piece and piece by piece otherwise.
#include "wordshow/handler.hpp"
#include "clib/clib.hpp"
#include "libmongoose/libmongoose.hpp"
#include "wordshow/render.hpp"

namespace wordshow {

namespace {

constexpr int VAR_SIZE = 1024;

std::string query_string(const mg::kv_list& request) {
  mg::value text = mg::kvget(request, std::string("query_string"), std::string());
  std::string* query = std::get_if<std::string>(&text);
  return query ? std::move(*query) : std::string();
}

}  // namespace

void answer(const void* conn) {
  const mg::kv_list request = mg::parse_request(conn, 0);
  const std::string value = mg::get_var(query_string(request), "num_words", VAR_SIZE);
  const std::int32_t count = count_words(clib::read_number(value));
  mg::write(conn, mg::STANDARD_HTML_REPLY());
  if (fits_one_piece(count)) {
    mg::write(conn, dotemplate(count));
    return;
  }
  // A closed or failing connection gives 0 or less: the client has gone, so stop drawing.
  render_page(count, [conn](std::string_view piece) { return mg::write(conn, piece) > 0; });
}

}  // namespace wordshow
