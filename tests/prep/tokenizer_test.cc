// Text to tokens: decoding, normalisation, case folding, word break and its filters.
#include "prep/tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prep/decoder.h"

namespace torvane::prep {
namespace {

// Each check feeds literal bytes or text through the tokenizer and compares the resulting token
// list, or a refusal, with a literal expectation. Tokens() is the shared path: it builds a
// prototype and a decoder, decodes the whole input in one call, and collects tokens in callback
// order, so a wrong token may come from either step. The batch test drives Tokenizer itself and
// uses Tokens() as its reference. The refusal tests stop at Create() and look for null and a
// telling error text.
std::vector<std::string> Tokens(const std::string& bytes, const TokenOptions& options = {},
                                const std::string& encoding = "", int64_t* invalid = nullptr) {
  std::string error;
  auto prototype = TokenizerPrototype::Create(options, &error);
  auto decoder = Decoder::Create(encoding, &error);
  EXPECT_NE(prototype, nullptr) << error;
  EXPECT_NE(decoder, nullptr) << error;
  // EXPECT_NE records a failure but does not stop, and ASSERT_NE cannot be used in a function that
  // returns a value, so this return prevents the null dereferences below.
  if (prototype == nullptr || decoder == nullptr) return {};
  Tokenizer tokenizer(*prototype);
  icu::UnicodeString text;
  const int64_t replaced = decoder->Decode(bytes, true, &text);
  if (invalid != nullptr) *invalid = replaced;
  std::vector<std::string> tokens;
  tokenizer.Tokenize(text, [&](const std::string& token) { tokens.push_back(token); });
  return tokens;
}

using Words = std::vector<std::string>;
using namespace std::string_literals;

TEST(TokenizerTest, DefaultTokensOfSmallInputs) {
  struct Case {
    const char* what;
    std::string text;
    Words tokens;
  };
  const Case cases[] = {
      {"full case folding", "Straße STRASSE strasse", {"strasse", "strasse", "strasse"}},
      // Default folding, not Turkish: dotted capital I keeps its dot as a combining mark, and
      // dotless i stays dotless.
      {"Turkish dotted I",
       "İstanbul DİYARBAKIR ılık",
       {"i\u0307stanbul", "di\u0307yarbakir", "ılık"}},
      {"NFKC full-width letters", "ＡＢＣ ｄｅｆ", {"abc", "def"}},
      {"NFKC ligature", "ﬁnance", {"finance"}},
      {"Chinese by dictionary",
       "我们今天在北京学习自然语言处理。",
       {"我们", "今天", "在", "北京", "学习", "自然", "语言", "处理"}},
      {"Japanese by dictionary",
       "東京で日本語を勉強します",
       {"東京", "で", "日本語", "を", "勉強", "し", "ます"}},
      {"numbers dropped",
       "in 1984 there were 3.5 million, 2nd",
       {"in", "there", "were", "million", "2nd"}},
      {"apostrophes", "don't Don’t O'Brien's 'quoted'", {"don't", "don't", "o'brien's", "quoted"}},
      {"URL in pieces",
       "see https://example.com/a-b?q=1 now",
       {"see", "https", "example.com", "now"}},
      {"one-letter words dropped, one ideograph kept", "a I x 书", {"书"}},
      {"punctuation and symbols only", "... -- !? © 😀", {}},
      {"tabs and line ends", "one\ttwo\r\nthree", {"one", "two", "three"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Tokens(c.text), c.tokens) << c.what;
}

// The counting takes tokens in batches: a text of many batches, with tokens of every road (ASCII,
// folded, long enough to grow the batch's buffer), gives the same tokens as one at a time.
TEST(TokenizerTest, BatchesHoldTheSameTokensInOrder) {
  std::string bytes;
  // Each round gives four tokens, so 300 rounds give 1200. The run of x grows from 40 to 339
  // bytes, which makes the last token, index 1199, 339 bytes long.
  for (int i = 0; i < 300; ++i) {
    bytes += "Word" + std::string(1, static_cast<char>('a' + i % 7)) + " Straße 北京 " +
             std::string(40 + i, 'x') + ", ";
  }
  std::string error;
  auto prototype = TokenizerPrototype::Create({}, &error);
  ASSERT_NE(prototype, nullptr) << error;
  Tokenizer tokenizer(*prototype);
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(bytes);
  TokenBatch batch;
  Words batched;
  int batches = 0;
  tokenizer.Tokenize(text, &batch, [&](const TokenBatch& tokens) {
    ++batches;
    EXPECT_LE(tokens.size(), TokenBatch::kCapacity);
    for (size_t i = 0; i < tokens.size(); ++i) batched.emplace_back(tokens[i]);
  });
  // With a single batch, the order across a batch boundary would go untested.
  EXPECT_GT(batches, 1);
  // This must be an ASSERT, because the checks below index up to 1199.
  ASSERT_EQ(batched.size(), 1200u);
  EXPECT_EQ(batched, Tokens(bytes));
  EXPECT_EQ(batched[0], "worda");
  EXPECT_EQ(batched[1], "strasse");
  EXPECT_EQ(batched[2], "北京");
  EXPECT_EQ(batched[1199], std::string(339, 'x'));
}

TEST(TokenizerTest, OptionsChangeTheTokens) {
  TokenOptions keep_case;
  keep_case.keep_case = true;
  // Keeping case does not switch off NFKC: the full-width letters still become plain ABC.
  EXPECT_EQ(Tokens("The CAT ＡＢＣ", keep_case), (Words{"The", "CAT", "ABC"}));

  TokenOptions numbers;
  numbers.keep_numbers = true;
  // The 7 is missing because a kept number must still pass the length filter.
  EXPECT_EQ(Tokens("in 1984 or 3.5 or 7", numbers), (Words{"in", "1984", "or", "3.5", "or"}));

  TokenOptions longer;
  longer.min_length = 4;
  // The minimum of 4 removes "the" and "fox" but not the two Chinese words of two and one
  // characters, so the limit does not apply to ideographs.
  EXPECT_EQ(Tokens("the quick brown fox 北京 书", longer), (Words{"quick", "brown", "北京", "书"}));

  TokenOptions regex;
  regex.token_regex = "[a-z]+(-[a-z]+)*|\\p{Han}+";
  // The pattern keeps 北京大学 as one token, where the default word break gives 北京 and 大学. The x
  // matches too, but is dropped for its length.
  EXPECT_EQ(Tokens("Well-known e-mail 北京大学 x", regex),
            (Words{"well-known", "e-mail", "北京大学"}));
  // A match holding a separator of the data file is cut there.
  regex.token_regex = "[a-z ]+";
  EXPECT_EQ(Tokens("ab cd", regex), (Words{"ab", "cd"}));
}

// ASCII tokens take a fast road; it must fold exactly as ICU does.
TEST(TokenizerTest, AsciiFoldsAsIcuDoes) {
  std::string ascii;
  for (int c = 1; c < 0x80; ++c) ascii += static_cast<char>(c);
  // The trailing é keeps the word from being pure ASCII. The expected side lowers A to Z by hand,
  // adding 32 (65 becomes 97), and leaves the other bytes alone.
  EXPECT_EQ(FoldWord(ascii + "\xC3\xA9"), [&] {
    std::string lowered;
    for (char c : ascii) lowered += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    return lowered + "\xC3\xA9";
  }());
  TokenOptions regex;
  regex.token_regex = "[!-~]+";  // every printable ASCII character
  std::string printable;
  for (int c = '!'; c <= '~'; ++c) printable += static_cast<char>(c);
  // The 94 characters from ! to ~ match as one token, which ties the tokenizer's folding to
  // FoldWord, checked above.
  EXPECT_EQ(Tokens(printable, regex), Words{FoldWord(printable)});
}

TEST(TokenizerTest, BadRegexIsRefused) {
  TokenOptions regex;
  regex.token_regex = "([a-z";
  std::string error;
  EXPECT_EQ(TokenizerPrototype::Create(regex, &error), nullptr);
  EXPECT_NE(error.find("--token-regex"), std::string::npos) << error;
}

TEST(DecoderTest, Gb18030GivesTheTokensOfUtf8) {
  // 北京大学的学生 in GB18030.
  const std::string gb18030 = "\xb1\xb1\xbe\xa9\xb4\xf3\xd1\xa7\xb5\xc4\xd1\xa7\xc9\xfa";
  const Words utf8 = Tokens("北京大学的学生");
  EXPECT_EQ(utf8, (Words{"北京", "大学", "的", "学生"}));
  EXPECT_EQ(Tokens(gb18030, {}, "GB18030"), utf8);
  // The same bytes read as UTF-8 are invalid, replaced and counted.
  int64_t invalid = 0;
  // The pair d1 a7 happens to be valid UTF-8 for a single letter, which the length filter drops,
  // so the list is still empty.
  EXPECT_EQ(Tokens(gb18030, {}, "", &invalid), Words{});
  EXPECT_GT(invalid, 0);
}

TEST(DecoderTest, ByteOrderMarkAndInvalidBytes) {
  EXPECT_EQ(Tokens("\xEF\xBB\xBFhello world"), (Words{"hello", "world"}));
  // The s suffix keeps the embedded NULs; a plain literal would end after the h. The leading FF FE
  // marks little-endian order.
  EXPECT_EQ(Tokens("\xFF\xFEh\0e\0l\0l\0o\0"s, {}, "UTF-16"), Words{"hello"});

  int64_t invalid = 0;
  EXPECT_EQ(Tokens("good\xFF\xFE bad\xC3 words", {}, "", &invalid),
            (Words{"good", "bad", "words"}));
  // FF and FE count one each, and C3 counts one because a space follows it instead of a
  // continuation byte. That space survives and still separates the words.
  EXPECT_EQ(invalid, 3);
  EXPECT_EQ(Tokens("caf\xE9 na\xEFve", {}, "windows-1252", &invalid), (Words{"café", "naïve"}));
  EXPECT_EQ(invalid, 0);
}

TEST(DecoderTest, UnknownEncodingIsRefused) {
  std::string error;
  EXPECT_EQ(Decoder::Create("no-such-encoding", &error), nullptr);
  EXPECT_NE(error.find("no-such-encoding"), std::string::npos);
}

}  // namespace
}  // namespace torvane::prep
