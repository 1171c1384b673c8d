/*
 * Checks number parsing and formatting against tables of inputs and exact expected values. Parsing
 * takes the longest numeric prefix, so unusable text gives 0 and trailing characters are ignored,
 * while integers beyond 32 bits stop at the nearest limit. Formatting is compared with printf's
 * "%f", and the last test repeats both directions under a comma-decimal locale.
 */
#include "util/text_number.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

namespace torvane {
namespace {

TEST(ParseIntTest, ReadsTheLongestNumericPrefix) {
  struct Case {
    const char* text;
    int32_t expected;
  } cases[] = {
      {"42", 42},
      {"  \t-7", -7},
      {"+13x", 13},
      {"12abc", 12},
      {"abc", 0},
      {"", 0},
      {"- 5", 0},
      {"0050", 50},
      {"3.9", 3},
      {"99999999999", INT32_MAX},
      {"-99999999999", INT32_MIN},
      {"\n\r\v\f 8", 8},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseInt(c.text), c.expected) << '"' << c.text << '"';
}

TEST(ParseDoubleTest, ReadsTheLongestNumericPrefix) {
  struct Case {
    const char* text;
    double expected;
  } cases[] = {
      {"0.5", 0.5}, {" 0.50", 0.5}, {"+1e2", 100.0}, {"-2.5x", -2.5}, {"abc", 0.0},
      {"", 0.0},    {".25", 0.25},  {"5.", 5.0},     {"0x10", 16.0},  {"0x", 0.0},
      {"1e", 1.0},  {"--1", 0.0},   {"1e-400", 0.0}, {"1,5", 1.0},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseDouble(c.text), c.expected) << '"' << c.text << '"';
  EXPECT_TRUE(std::isinf(ParseDouble("1e400")));
  EXPECT_TRUE(std::isnan(ParseDouble("nan")));
}

TEST(FormatTest, FixedSixDecimalsLikePrintf) {
  EXPECT_EQ(Fixed6(0.5), "0.500000");
  EXPECT_EQ(Fixed6(1.0 / 30.0), "0.033333");
  EXPECT_EQ(Fixed6(0.0000004), "0.000000");
  // Just above half of the last decimal, so it rounds up, while 0.0000004 above rounds down to
  // zero.
  EXPECT_EQ(Fixed6(0.0000005000001), "0.000001");
  EXPECT_EQ(Fixed6(-1.25), "-1.250000");
  EXPECT_EQ(Fixed6(1e20), "100000000000000000000.000000");
  for (double v : {0.1234565, 0.0312500, 2.0 / 3.0, 123456.7890125}) {
    char expected[64];
    std::snprintf(expected, sizeof(expected), "%f", v);
    EXPECT_EQ(Fixed6(v), expected);
  }
  EXPECT_EQ(IntText(-12), "-12");
}

TEST(FormatTest, IgnoresACommaDecimalLocale) {
  const char* previous = std::setlocale(LC_ALL, nullptr);
  // Copied because a later setlocale call may overwrite the string that `previous` points to.
  std::string saved = previous ? previous : "C";
  // A failed setlocale changes nothing, so the skip path has no locale to restore.
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr &&
      std::setlocale(LC_ALL, "fr_FR.UTF-8") == nullptr) {
    GTEST_SKIP() << "no comma-decimal locale installed";
  }
  EXPECT_EQ(Fixed6(0.5), "0.500000");
  EXPECT_EQ(ParseDouble("0.25"), 0.25);
  // The EXPECT checks above don't leave the test when they fail, so this restore still runs.
  std::setlocale(LC_ALL, saved.c_str());
}

}  // namespace
}  // namespace torvane
