/*
 * Reads numbers from the front of a text and writes them to strings, with a digit loop for
 * integers and from_chars and to_chars for the rest, none of which consult the locale. Both
 * parsers skip leading space, take the sign themselves and stop at the first character that does
 * not fit, so a caller can't tell "0" from text without a number. The string-returning writers
 * build on the appending ones.
 */
#include "util/text_number.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace torvane {
namespace {

bool IsCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view SkipSpace(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsCSpace(text[i])) ++i;
  return text.substr(i);
}

// from_chars reports a value out of range without one; atof gives an infinity for overflow and
// zero for underflow, which the exponent's sign tells apart.
double OutOfRange(std::string_view number) {
  for (size_t i = 0; i < number.size(); ++i) {
    char c = number[i];
    if (c == 'e' || c == 'E' || c == 'p' || c == 'P') {
      if (i + 1 < number.size() && number[i + 1] == '-') return 0.0;
      break;
    }
  }
  return std::numeric_limits<double>::infinity();
}

}  // namespace

int32_t ParseInt(std::string_view text) {
  text = SkipSpace(text);
  bool negative = false;
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int64_t value = 0;
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Clamping after each digit keeps the next multiplication well inside 64 bits, however long
    // the run. "99999999999" stops at 2147483648, which becomes INT32_MIN with a minus and
    // INT32_MAX without.
    if (value > kLimit) value = kLimit;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}

double ParseDouble(std::string_view text) {
  text = SkipSpace(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // from_chars takes a minus sign of its own; atof takes one sign only.
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) return 0.0;
  double value = 0.0;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  bool parsed = false;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    // from_chars does not accept a "0x" prefix, even in hex format, so it starts past it.
    auto [ptr, ec] = std::from_chars(begin + 2, end, value, std::chars_format::hex);
    if (ec == std::errc::result_out_of_range) {
      value = OutOfRange(std::string_view(begin, static_cast<size_t>(ptr - begin)));
      parsed = true;
    } else if (ec == std::errc()) {
      parsed = true;
    }
  }
  // A "0x" with no hex digit after it also lands here, and the general format reads just its "0".
  if (!parsed) {
    auto [ptr, ec] = std::from_chars(begin, end, value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
      value = OutOfRange(std::string_view(begin, static_cast<size_t>(ptr - begin)));
    } else if (ec != std::errc()) {
      value = 0.0;
    }
  }
  // Applying the sign last keeps it on a zero: "-0" gives -0.0.
  return negative ? -value : value;
}

void AppendFixed6(std::string& out, double value) {
  // Fixed notation of the largest double needs 309 digits before the point.
  char buffer[400];
  // With a sign, the point and six decimals that makes 317 characters at most, so the buffer
  // always suffices.
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 6);
  out.append(buffer, result.ptr);
}

void AppendInt(std::string& out, int64_t value) {
  char buffer[24];
  // The longest value, INT64_MIN, takes 20 characters; to_chars writes no terminator, so ptr marks
  // the end.
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  out.append(buffer, result.ptr);
}

std::string Fixed6(double value) {
  std::string out;
  AppendFixed6(out, value);
  return out;
}

std::string IntText(int64_t value) {
  std::string out;
  AppendInt(out, value);
  return out;
}

}  // namespace torvane
