// The JSON Lines record reader: what it takes and what it refuses, with the column.
#include "prep/json_line.h"

#include <gtest/gtest.h>

#include <string>

namespace torvane::prep {
namespace {

std::string Utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

TEST(JsonLineTest, TakesTheTextAndNameMembers) {
  struct Case {
    std::string line, text, name;
    bool has_name;
  };
  const Case cases[] = {
      {R"({"text": "hello", "id": "d1"})", "hello", "d1", true},
      {R"(  {"id":7,"text":"a\nb\t\"c\" \\ \/"}  )", "a\nb\t\"c\" \\ /", "7", true},
      {R"({"text":"\u00e9\u4e2d\ud83d\ude00","meta":{"x":[1,2.5e3,true,null,{"id":"inner"}]}})",
       "é中😀", "", false},
      {R"({"text":"bad \ud800 half"})", "bad \xEF\xBF\xBD half", "", false},
      {R"({"id":null,"text":""})", "", "", false},
  };
  for (const Case& c : cases) {
    JsonRecord record;
    std::string error;
    ASSERT_TRUE(
        ParseJsonRecord(icu::UnicodeString::fromUTF8(c.line), "text", "id", &record, &error))
        << c.line << ": " << error;
    EXPECT_EQ(Utf8(record.text), c.text) << c.line;
    EXPECT_EQ(record.has_name, c.has_name) << c.line;
    EXPECT_EQ(Utf8(record.name), c.name) << c.line;
  }
}

TEST(JsonLineTest, RefusesWithWhatAndWhere) {
  struct Case {
    std::string line, error;
  };
  // Columns count from 1 and point at the offending character, or just past the end for an
  // unclosed string: `{"text": "open` has 14 characters, so column 15. In `01` the zero is already
  // a whole number, so the 1 in column 11 is what does not fit. The tab case is not a raw string,
  // because it needs a real tab rather than an escape.
  const Case cases[] = {
      {R"(["text"])", "column 1: expected an object"},
      {R"({"text": "open)", "column 15: the string is not closed"},
      {R"({"text" "x"})", "column 9: expected ':'"},
      {R"({"text": "x",})", "column 14: expected a string"},
      {R"({"text": "x"} tail)", "column 15: text after the object"},
      {R"({"text": "x", "text": "y"})", "column 15: a member name is repeated"},
      {R"({"text": "\q"})", "column 12: unknown escape in a string"},
      {"{\"text\": \"tab\there\"}",
       "column 14: a control character inside a string must be escaped"},
      {R"({"text": 01})", "column 11: expected ',' or '}'"},
      {R"({"text": tru})", "column 10: expected a value"},
      {R"({"body": "x"})", "no member \"text\""},
      {R"({"text": 5})", "member \"text\" is not a string"},
      {"{\"a\":" + std::string(200, '[') + std::string(200, ']') + ",\"text\":\"x\"}",
       "nested deeper than 100 levels"},
  };
  for (const Case& c : cases) {
    JsonRecord record;
    std::string error;
    EXPECT_FALSE(
        ParseJsonRecord(icu::UnicodeString::fromUTF8(c.line), "text", "id", &record, &error))
        << c.line;
    // Searching for a part of the message lets a case leave out the column, as the nesting case
    // does.
    EXPECT_NE(error.find(c.error), std::string::npos) << c.line << " gave: " << error;
  }
}

}  // namespace
}  // namespace torvane::prep
