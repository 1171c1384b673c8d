// A strict reader of one JSON Lines record: a JSON object on one line, of which two members are
// wanted as text. ICU has no JSON parser and the records need only this much.
#ifndef TORVANE_PREP_JSON_LINE_H_
#define TORVANE_PREP_JSON_LINE_H_

#include <unicode/unistr.h>

#include <string>

namespace torvane::prep {

struct JsonRecord {
  icu::UnicodeString text;  // the member named `text_field`
  icu::UnicodeString name;  // the member named `name_field`
  bool has_name = false;
};

// Parses `line` (one whole JSON value, white space around it allowed) as an object and takes
// from it the string member `text_field` and, when `name_field` is not empty, the member
// `name_field` (a string or a number). Checks the whole object: any syntax error, a repeated
// member name, nesting deeper than 100 levels, a missing or non-string text member all give
// false with `*error` saying what and at which column (1-based, in UTF-16 units).
bool ParseJsonRecord(const icu::UnicodeString& line, const std::string& text_field,
                     const std::string& name_field, JsonRecord* record, std::string* error);

}  // namespace torvane::prep

#endif  // TORVANE_PREP_JSON_LINE_H_
