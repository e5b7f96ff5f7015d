// number_reader.cpp - the system's one reader of a number at the start of a text: decimal with
// point and exponent, '#' hexadecimal, or a quoted character. Runs on every request, so it
// works on the caller's bytes and allocates nothing.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <string_view>

#include "clib/clib.hpp"

namespace clib {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Only upper-case letters are hex digits: a lower-case letter ends the number.
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'A' && c <= 'F'); }

std::size_t skip_digits(std::string_view text, std::size_t at) {
  while (at < text.size() && is_digit(text[at])) ++at;
  return at;
}

std::optional<double> read_hex(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && is_hex_digit(text[end])) ++end;
  if (end == at) return std::nullopt;
  double value = 0;
  // The span holds nothing but hex digits, so from_chars cannot stop early; a value too large
  // for a double is the only failure.
  auto [ptr, ec] =
      std::from_chars(text.data() + at, text.data() + end, value, std::chars_format::hex);
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<double>::infinity();
  return value;
}

// Decimal exponent of the leading digit (+1) of a digit string with an optional point:
// "123.4" gives 3, "0.05" gives -1, "0" gives nothing useful (all zeros never overflows).
long long leading_magnitude(std::string_view mantissa) {
  std::size_t point = mantissa.find('.');
  std::string_view whole = mantissa.substr(0, point);
  std::size_t first = whole.find_first_not_of('0');
  if (first != std::string_view::npos) return static_cast<long long>(whole.size() - first);
  if (point == std::string_view::npos) return 0;
  std::string_view fraction = mantissa.substr(point + 1);
  std::size_t nonzero = fraction.find_first_not_of('0');
  return -static_cast<long long>(nonzero == std::string_view::npos ? fraction.size() : nonzero);
}

// Exponent digits saturate: anything this large over- or underflows a double anyway.
long long exponent_value(std::string_view text) {
  bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
  long long value = 0;
  for (char c : text) value = value > 100000000 ? value : value * 10 + (c - '0');
  return negative ? -value : value;
}

// from_chars leaves the value untouched when it is out of range; which way it went follows
// from where the leading digit sits. A number too small for a double is still not zero, so it
// becomes the smallest one there is rather than 0.
double out_of_range_value(std::string_view mantissa, std::string_view exponent) {
  long long magnitude = leading_magnitude(mantissa) + exponent_value(exponent);
  return magnitude > 0 ? std::numeric_limits<double>::infinity()
                       : std::numeric_limits<double>::denorm_min();
}

std::optional<double> read_decimal(std::string_view text, std::size_t at) {
  std::size_t end = skip_digits(text, at);
  std::size_t digits = end - at;
  if (end < text.size() && text[end] == '.') {
    std::size_t fraction_end = skip_digits(text, end + 1);
    digits += fraction_end - end - 1;
    end = fraction_end;
  }
  if (digits == 0) return std::nullopt;
  std::string_view mantissa = text.substr(at, end - at);
  std::string_view exponent;
  if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
    std::size_t exp_at = end + 1;
    if (exp_at < text.size() && (text[exp_at] == '+' || text[exp_at] == '-')) ++exp_at;
    std::size_t exp_end = skip_digits(text, exp_at);
    if (exp_end == exp_at) return std::nullopt;  // an 'e' without digits spoils the whole value
    exponent = text.substr(end + 1, exp_end - end - 1);
    end = exp_end;
  }
  double value = 0;
  auto [ptr, ec] =
      std::from_chars(text.data() + at, text.data() + end, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) return out_of_range_value(mantissa, exponent);
  return value;
}

std::optional<double> read_signed(std::string_view text, std::size_t at) {
  bool negative = false;
  if (text[at] == '-' || text[at] == '+') {
    negative = text[at] == '-';
    ++at;
    if (at == text.size() || !(is_digit(text[at]) || text[at] == '.' || text[at] == '#'))
      return std::nullopt;
  }
  std::optional<double> value = text[at] == '#' ? read_hex(text, at + 1) : read_decimal(text, at);
  if (value && negative) *value = -*value;
  return value;
}

char escaped_value(char c) {
  switch (c) {
    case 'n': return '\n';
    case 't': return '\t';
    case 'r': return '\r';
    case '\'':
    case '"':
    case '\\': return c;
    default: return 0;
  }
}

std::optional<double> read_quoted(std::string_view text, std::size_t at) {
  std::string_view rest = text.substr(at);
  if (rest.size() >= 3 && rest[1] != '\'' && rest[1] != '\\' && rest[2] == '\'')
    return static_cast<unsigned char>(rest[1]);
  if (rest.size() >= 4 && rest[1] == '\\' && escaped_value(rest[2]) != 0 && rest[3] == '\'')
    return static_cast<unsigned char>(escaped_value(rest[2]));
  return std::nullopt;
}

}  // namespace

std::optional<double> read_number(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && is_blank(text[at])) ++at;
  if (at == text.size()) return std::nullopt;
  char first = text[at];
  if (is_digit(first) || first == '-' || first == '+' || first == '.' || first == '#')
    return read_signed(text, at);
  if (first == '\'') return read_quoted(text, at);
  // Everything else, a quoted text or a brace list among them, is no number.
  return std::nullopt;
}

}  // namespace clib
