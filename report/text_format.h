// Text of the report's files: escaping of every text that comes from the data (words, document
// names, paths) for CSV, JSON and HTML, and the one format of numbers.
#ifndef TORVANE_REPORT_TEXT_FORMAT_H_
#define TORVANE_REPORT_TEXT_FORMAT_H_

#include <string>
#include <string_view>

namespace torvane::report {

// `text` with every byte sequence that is not UTF-8 replaced by U+FFFD: words and names are
// byte strings (the engine decodes nothing), but JSON and HTML must be valid UTF-8.
std::string ValidUtf8(std::string_view text);

// One CSV field (RFC 4180): quoted, with its quotes doubled, when it holds a comma, a quote, a
// line end or white space at either end; as it stands otherwise. Bytes are kept as they are. A
// text that starts with = + - or @ gets a leading ' so that a spreadsheet does not take it for a
// formula.
std::string CsvField(std::string_view text);

// A JSON string literal, quotes included. Also safe inside an HTML <script> element: "<", ">"
// and "&" are written as \u escapes, and so are U+2028 and U+2029.
std::string JsonString(std::string_view text);

// Text for HTML content and quoted attribute values: & < > " ' as character references.
std::string HtmlText(std::string_view text);

// A number with six significant digits in the shortest form ("0.25", "1.5e-05"); a value that is
// not finite as "0" (nothing computed here is, but a file must never hold "nan").
std::string Number(double value);

// Appends `value` exactly as "%f" writes it (six decimals, what AppendFixed6 gives), faster for
// the weights of theta, which lie in [0, 1]; other values take AppendFixed6 itself.
void AppendWeight(std::string& out, double value);

}  // namespace torvane::report

#endif  // TORVANE_REPORT_TEXT_FORMAT_H_
