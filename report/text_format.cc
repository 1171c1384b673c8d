#include "report/text_format.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "util/text_number.h"

namespace torvane::report {
namespace {

// Length of the UTF-8 sequence starting at text[i], or 0 when it is not one (overlong forms,
// surrogates and values above U+10FFFF included).
size_t Utf8Length(std::string_view text, size_t i) {
  const auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (size_t j = 2; j < length; ++j) {
    if (byte(i + j) < 0x80 || byte(i + j) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t length = Utf8Length(text, i);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::string CsvField(std::string_view raw) {
  // A spreadsheet opening the file would run a cell that starts with one of these as a formula;
  // the leading quote makes it plain text there. Only texts come through here, never numbers.
  std::string guarded;
  if (!raw.empty() &&
      (raw.front() == '=' || raw.front() == '+' || raw.front() == '-' || raw.front() == '@')) {
    guarded = "'";
    guarded += raw;
    raw = guarded;
  }
  const std::string_view text = raw;
  const bool quote = text.find_first_of(",\"\r\n") != std::string_view::npos ||
                     (!text.empty() && (text.front() == ' ' || text.front() == '\t' ||
                                        text.back() == ' ' || text.back() == '\t'));
  if (!quote) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string JsonString(std::string_view raw) {
  const std::string text = ValidUtf8(raw);
  std::string out = "\"";
  static constexpr char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '<':
      case '>':
      case '&':
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else if (c == 0xE2 && i + 2 < text.size() && text[i + 1] == '\x80' &&
                   (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
          // Line and paragraph separators end a line inside a script.
          out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
          i += 2;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string HtmlText(std::string_view raw) {
  const std::string text = ValidUtf8(raw);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        // Control characters other than tab are not allowed in HTML text.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
          out += "\xEF\xBF\xBD";
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string Number(double value) {
  if (!std::isfinite(value)) return "0";
  if (value == 0.0) return "0";
  char buffer[64];
  auto result =
      std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, 6);
  return std::string(buffer, result.ptr);
}

void AppendWeight(std::string& out, double value) {
  if (!(value >= 0.0 && value <= 1.0)) {
    AppendFixed6(out, value);
    return;
  }
  const double scaled = value * 1e6;
  const double whole = std::floor(scaled);
  // The product is within a few units in the last place of the exact value, far inside this
  // margin: away from a half, rounding it gives the correctly rounded six decimals.
  if (std::fabs(scaled - whole - 0.5) < 1e-6) {
    AppendFixed6(out, value);
    return;
  }
  const auto digits = static_cast<uint32_t>(scaled - whole > 0.5 ? whole + 1 : whole);
  char text[8] = {'0', '.', '0', '0', '0', '0', '0', '0'};
  if (digits >= 1000000) {
    text[0] = '1';
  } else {
    uint32_t rest = digits;
    for (int i = 7; i >= 2; --i) {
      text[i] = static_cast<char>('0' + rest % 10);
      rest /= 10;
    }
  }
  out.append(text, sizeof(text));
}

}  // namespace torvane::report
