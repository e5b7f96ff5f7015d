// io.cpp - request variables, headers and cookies, and writing, reading and sending files on a
// connection, each through one function of the web-server library.
#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "libmongoose/libmongoose.hpp"
#include "text.hpp"

namespace mg {
namespace {

constexpr int DEFAULT_BUFFER_SIZE = 1024;

// 0 stands for the default size. A negative size cannot be a buffer: handing it to the library
// as an unsigned count would let it write far past whatever we allocated, so it means the
// default too.
std::size_t buffer_size(int size) {
  return static_cast<std::size_t>(size > 0 ? size : DEFAULT_BUFFER_SIZE);
}

// The buffer's text up to its first zero byte, the whole buffer when it holds none.
std::string text_in(const std::vector<char>& buffer) {
  return std::string(buffer.begin(), std::find(buffer.begin(), buffer.end(), '\0'));
}

}  // namespace

std::string get_var(std::string_view data, std::string_view name, int size) {
  // The value buffer is the result's own storage: zero-filled, handed to the library with its
  // size and taken whole, zero bytes included, without a second copy.
  std::string value(buffer_size(size), '\0');
  detail::with_c_copy(data, [&](const char* data_copy) {
    return detail::with_c_copy(name, [&](const char* name_copy) {
      return clib::call(_mg_get_var_, {clib::c_pointer(data_copy), detail::word(data.size()),
                                       clib::c_pointer(name_copy), clib::c_pointer(value.data()),
                                       detail::word(value.size())});
    });
  });
  return value;
}

std::string get_header(const void* conn, std::string_view name) {
  clib::c_value found;
  {
    const std::string name_copy(name);
    found =
        clib::call(_mg_get_header_, {clib::c_pointer(conn), clib::c_pointer(name_copy.c_str())});
  }
  return detail::text_at(found);
}

std::string get_cookie(const void* conn, std::string_view name, int size) {
  std::vector<char> buffer(buffer_size(size), '\0');
  int result;
  {
    const std::string name_copy(name);
    result = detail::int_of(
        clib::call(_mg_get_cookie_, {clib::c_pointer(conn), clib::c_pointer(name_copy.c_str()),
                                     clib::c_pointer(buffer.data()), detail::word(buffer.size())}));
  }
  return result > 0 ? text_in(buffer) : std::string();
}

int write(const void* conn, std::string_view data) {
  if (conn == nullptr) return 0;
  // The length is the data's own, so zero bytes inside it are sent and the copy's terminating
  // zero is not.
  return detail::with_c_copy(data, [&](const char* copy) {
    return detail::int_of(clib::call(
        _mg_write_, {clib::c_pointer(conn), clib::c_pointer(copy), detail::word(data.size())}));
  });
}

int wprintf(const void* conn, std::string_view data) { return write(conn, data); }

int read(const void* conn, void* buffer, std::size_t count) {
  return detail::int_of(
      clib::call(_mg_read_, {clib::c_pointer(conn), clib::c_pointer(buffer), detail::word(count)}));
}

void send_file(const void* conn, std::string_view path) {
  const std::string copy(path);
  clib::call(_mg_send_file_, {clib::c_pointer(conn), clib::c_pointer(copy.c_str())});
}

}  // namespace mg
