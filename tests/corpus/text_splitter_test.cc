/*
 * Checks that text is cut into the longest runs of bytes outside a delimiter set, with the same
 * result from the TextSplitter class and from SplitInto. A table of texts, delimiters and expected
 * tokens drives both forms, and a second test covers indices that have no token.
 */
#include "corpus/text_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace torvane {
namespace {

struct SplitCase {
  std::string text;
  std::string_view delimiters;
  std::vector<std::string> tokens;
};

// Each case is checked through both forms, so the reader's fast path cannot drift from the
// splitter the other file readers use.
TEST(TextSplitterTest, SplitsIntoMaximalRunsOutsideTheDelimiters) {
  // The text with a zero byte is given its length, 8, because a string built from the bare literal
  // would end at that byte.
  const SplitCase cases[] = {
      {"", kWordDelimiters, {}},
      {" \t\r\n  \n", kWordDelimiters, {}},
      {"a  b", kWordDelimiters, {"a", "b"}},
      {" a\tb \r\n", kWordDelimiters, {"a", "b"}},
      {"b a b\n", kWordDelimiters, {"b", "a", "b"}},
      {"word", kWordDelimiters, {"word"}},
      {"Word word\r\n", kWordDelimiters, {"Word", "word"}},
      // Bytes are never decoded: UTF-8, GBK and control bytes other than the four pass through.
      {"caf\xc3\xa9 \xd6\xd0\xce\xc4\n", kWordDelimiters, {"caf\xc3\xa9", "\xd6\xd0\xce\xc4"}},
      {std::string("a\0b c\v\fd", 8), kWordDelimiters, {std::string("a\0b", 3), "c\v\fd"}},
      {"12:3", kPairDelimiters, {"12", "3"}},
      {"a::b", kPairDelimiters, {"a", "b"}},
      {":5", kPairDelimiters, {"5"}},
      {"7:", kPairDelimiters, {"7"}},
      {"alpha = 0.5\n", kParamDelimiters, {"alpha", "0.5"}},
      {"ntopics=20\r\n", kParamDelimiters, {"ntopics", "20"}},
      {"a b\n", "", {"a b\n"}},
      {"", "", {}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text) + " split by " +
                 ::testing::PrintToString(std::string(c.delimiters)));
    TextSplitter splitter(c.text, std::string(c.delimiters));
    ASSERT_EQ(splitter.TokenCount(), static_cast<int32_t>(c.tokens.size()));
    for (size_t i = 0; i < c.tokens.size(); ++i) EXPECT_EQ(splitter.Token(i), c.tokens[i]);

    // Starts with a leftover entry, so the comparison fails if SplitInto appends instead of
    // replacing.
    std::vector<std::string_view> views = {"stale"};
    SplitInto(c.text, c.delimiters, &views);
    EXPECT_EQ(std::vector<std::string>(views.begin(), views.end()), c.tokens);
  }
}

TEST(TextSplitterTest, TokenOutOfRangeIsEmpty) {
  TextSplitter splitter("a b", std::string(kWordDelimiters));
  // "a b" has tokens 0 and 1, so 2 is the first index past the end. Since a run holds at least one
  // byte, an empty result can only mean that the index was out of range.
  EXPECT_EQ(splitter.Token(-1), "");
  EXPECT_EQ(splitter.Token(2), "");
  EXPECT_EQ(splitter.Token(INT32_MIN), "");
  EXPECT_EQ(TextSplitter("", ":").Token(0), "");
}

}  // namespace
}  // namespace torvane
