/*
 * Checks one JSON text by recursive descent and copies out two members of its outermost object.
 * One cursor runs over the line's UTF-16 units; each reader starts at the first unit of its value
 * and, on success, leaves the cursor just past it. SkipValue and ReadObject call each other for
 * nested values, which are checked and dropped. The first failure stores a message with its
 * column, and false is passed up to ParseJsonRecord, which then also checks that nothing follows
 * the object and that the text member was found.
 */
#include "prep/json_line.h"

#include <set>

namespace torvane::prep {
namespace {

// The outermost object has depth 0 and a value inside a container counts one more. The limit
// bounds the recursion of SkipValue and ReadObject, so a line of countless '[' ends in an error
// instead of using up the stack.
constexpr int kMaxDepth = 100;

class Parser {
 public:
  explicit Parser(const icu::UnicodeString& line) : s_(line) {}

  // Returns false so that callers can write `return Fail(...)`. The first message is kept, and the
  // 0-based cursor becomes a 1-based column.
  bool Fail(const std::string& what) {
    if (error_.empty()) error_ = "column " + std::to_string(pos_ + 1) + ": " + what;
    return false;
  }
  const std::string& error() const { return error_; }

  void SkipSpace() {
    while (pos_ < s_.length()) {
      const UChar c = s_.charAt(pos_);
      if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n') break;
      ++pos_;
    }
  }
  bool AtEnd() const { return pos_ >= s_.length(); }
  // At the end this gives 0, which equals none of the characters the readers look for, so their
  // tests fail there without a separate end check.
  UChar Peek() const { return AtEnd() ? 0 : s_.charAt(pos_); }

  bool ReadHex4(UChar* out) {
    if (pos_ + 4 > s_.length()) return Fail("a \\u escape needs four hex digits");
    UChar value = 0;
    for (int i = 0; i < 4; ++i) {
      const UChar c = s_.charAt(pos_ + i);
      int digit;
      if (c >= u'0' && c <= u'9') {
        digit = c - u'0';
      } else if (c >= u'a' && c <= u'f') {
        digit = c - u'a' + 10;
      } else if (c >= u'A' && c <= u'F') {
        digit = c - u'A' + 10;
      } else {
        return Fail("a \\u escape needs four hex digits");
      }
      value = static_cast<UChar>(value * 16 + digit);
    }
    // The cursor moves after all four digits have passed, so an error column points at the first
    // of them. For 00e9 the value goes 0, 0, 14, 14 * 16 + 9 = 233.
    pos_ += 4;
    *out = value;
    return true;
  }

  // At a '"'. Unpaired surrogates from \u escapes are replaced with U+FFFD.
  bool ReadString(icu::UnicodeString* out) {
    if (Peek() != u'"') return Fail("expected a string");
    ++pos_;
    out->remove();
    for (;;) {
      if (AtEnd()) return Fail("the string is not closed");
      const UChar c = s_.charAt(pos_);
      if (c == u'"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return Fail("a control character inside a string must be escaped");
      if (c != u'\\') {
        out->append(c);
        ++pos_;
        continue;
      }
      ++pos_;
      if (AtEnd()) return Fail("the string is not closed");
      const UChar e = s_.charAt(pos_++);
      switch (e) {
        case u'"':
          out->append(u'"');
          break;
        case u'\\':
          out->append(u'\\');
          break;
        case u'/':
          out->append(u'/');
          break;
        case u'b':
          out->append(u'\b');
          break;
        case u'f':
          out->append(u'\f');
          break;
        case u'n':
          out->append(u'\n');
          break;
        case u'r':
          out->append(u'\r');
          break;
        case u't':
          out->append(u'\t');
          break;
        case u'u': {
          UChar unit;
          if (!ReadHex4(&unit)) return false;
          if (U16_IS_LEAD(unit) && pos_ + 6 <= s_.length() && s_.charAt(pos_) == u'\\' &&
              s_.charAt(pos_ + 1) == u'u') {
            const int32_t back = pos_;
            pos_ += 2;
            UChar trail;
            if (!ReadHex4(&trail)) return false;
            if (U16_IS_TRAIL(trail)) {
              out->append(unit);
              out->append(trail);
              break;
            }
            pos_ = back;
          }
          out->append(U16_IS_SURROGATE(unit) ? static_cast<UChar>(0xFFFD) : unit);
          break;
        }
        default:
          // The cursor already stands past the escape letter; stepping back makes the column name
          // that letter.
          --pos_;
          return Fail("unknown escape in a string");
      }
    }
  }

  // Number text as it stands, checked against JSON's grammar.
  bool ReadNumber(icu::UnicodeString* out) {
    const int32_t start = pos_;
    auto digits = [&] {
      const int32_t from = pos_;
      while (Peek() >= u'0' && Peek() <= u'9') ++pos_;
      return pos_ > from;
    };
    if (Peek() == u'-') ++pos_;
    // A leading zero stands alone: in 012 the number ends after the 0, and the caller then refuses
    // the 1 where it expects a comma or a closing bracket.
    if (Peek() == u'0') {
      ++pos_;
    } else if (!digits()) {
      return Fail("expected a value");
    }
    if (Peek() == u'.') {
      ++pos_;
      if (!digits()) return Fail("expected digits after '.'");
    }
    if (Peek() == u'e' || Peek() == u'E') {
      ++pos_;
      if (Peek() == u'+' || Peek() == u'-') ++pos_;
      if (!digits()) return Fail("expected digits in the exponent");
    }
    if (out != nullptr) out->setTo(s_, start, pos_ - start);
    return true;
  }

  bool ReadLiteral(const char16_t* word) {
    const icu::UnicodeString expected(word);
    if (s_.compare(pos_, expected.length(), expected) != 0) return Fail("expected a value");
    pos_ += expected.length();
    return true;
  }

  // Any value, checked and dropped.
  bool SkipValue(int depth) {
    if (depth > kMaxDepth) return Fail("nested deeper than 100 levels");
    SkipSpace();
    const UChar c = Peek();
    if (c == u'"') {
      icu::UnicodeString ignored;
      return ReadString(&ignored);
    }
    if (c == u'{') return ReadObject(depth, nullptr);
    if (c == u'[') {
      ++pos_;
      SkipSpace();
      // The empty array is settled first, since the loop wants a value after '[' and after each
      // comma; so [1,] fails with "expected a value".
      if (Peek() == u']') {
        ++pos_;
        return true;
      }
      for (;;) {
        if (!SkipValue(depth + 1)) return false;
        SkipSpace();
        if (Peek() == u',') {
          ++pos_;
          continue;
        }
        if (Peek() == u']') {
          ++pos_;
          return true;
        }
        return Fail("expected ',' or ']'");
      }
    }
    if (c == u't') return ReadLiteral(u"true");
    if (c == u'f') return ReadLiteral(u"false");
    if (c == u'n') return ReadLiteral(u"null");
    return ReadNumber(nullptr);
  }

  // At a '{'. With `wanted`, the top-level members named there are kept.
  struct Wanted {
    icu::UnicodeString text_key, name_key;
    JsonRecord* record;
    bool has_text = false;
    bool text_not_string = false;
  };
  bool ReadObject(int depth, Wanted* wanted) {
    if (depth > kMaxDepth) return Fail("nested deeper than 100 levels");
    if (Peek() != u'{') return Fail("expected an object");
    ++pos_;
    SkipSpace();
    if (Peek() == u'}') {
      ++pos_;
      return true;
    }
    std::set<icu::UnicodeString> keys;
    for (;;) {
      SkipSpace();
      icu::UnicodeString key;
      const int32_t key_pos = pos_;
      if (!ReadString(&key)) return false;
      if (!keys.insert(key).second) {
        pos_ = key_pos;
        return Fail("a member name is repeated");
      }
      SkipSpace();
      if (Peek() != u':') return Fail("expected ':'");
      ++pos_;
      SkipSpace();
      if (wanted != nullptr && key == wanted->text_key) {
        if (Peek() == u'"') {
          if (!ReadString(&wanted->record->text)) return false;
          wanted->has_text = true;
        } else {
          // Noted rather than failed at once, so that a syntax error further on in the line is the
          // one reported.
          wanted->text_not_string = true;
          if (!SkipValue(depth + 1)) return false;
        }
      } else if (wanted != nullptr && !wanted->name_key.isEmpty() && key == wanted->name_key &&
                 (Peek() == u'"' || Peek() == u'-' || (Peek() >= u'0' && Peek() <= u'9'))) {
        // A number is kept as written, so 1e3 stays 1e3. A name member of another type goes to
        // SkipValue and has_name stays false.
        if (Peek() == u'"') {
          if (!ReadString(&wanted->record->name)) return false;
        } else if (!ReadNumber(&wanted->record->name)) {
          return false;
        }
        wanted->record->has_name = true;
      } else if (!SkipValue(depth + 1)) {
        return false;
      }
      SkipSpace();
      if (Peek() == u',') {
        ++pos_;
        continue;
      }
      if (Peek() == u'}') {
        ++pos_;
        return true;
      }
      return Fail("expected ',' or '}'");
    }
  }

 private:
  const icu::UnicodeString& s_;
  int32_t pos_ = 0;
  std::string error_;
};

}  // namespace

bool ParseJsonRecord(const icu::UnicodeString& line, const std::string& text_field,
                     const std::string& name_field, JsonRecord* record, std::string* error) {
  // Cleared first so that a record used for an earlier line keeps nothing of it. After a failure
  // it can hold what was read before the error.
  record->text.remove();
  record->name.remove();
  record->has_name = false;
  Parser parser(line);
  Parser::Wanted wanted{icu::UnicodeString::fromUTF8(text_field),
                        icu::UnicodeString::fromUTF8(name_field), record};
  parser.SkipSpace();
  if (!parser.ReadObject(0, &wanted)) {
    *error = parser.error();
    return false;
  }
  parser.SkipSpace();
  if (!parser.AtEnd()) {
    parser.Fail("text after the object");
    *error = parser.error();
    return false;
  }
  if (wanted.text_not_string) {
    *error = "member \"" + text_field + "\" is not a string";
    return false;
  }
  if (!wanted.has_text) {
    *error = "no member \"" + text_field + "\"";
    return false;
  }
  return true;
}

}  // namespace torvane::prep
