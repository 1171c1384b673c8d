// The per-topic alpha file: exact round trip, and damage reported with the file's name.
#include <gtest/gtest.h>

#include <clocale>
#include <sstream>
#include <string>
#include <vector>

#include "modelfiles/model_files.h"
#include "support/test_support.h"
#include "util/output.h"

namespace torvane {
namespace {

using ::torvane::testing::ScratchDir;
using ::torvane::testing::WriteFile;

TEST(AlphaFileTest, WritesSeventeenDigitsThatReadBackExactly) {
  // Seventeen significant digits are enough to restore any double. The values mix fractions with
  // no exact binary form, a larger number and a very small one, so fewer digits or a fixed number
  // of decimals would lose something.
  const std::vector<double> alpha = {0.1, 1.0 / 3.0, 2.5e-6, 123456.789, 1e-300};
  std::ostringstream out;
  WriteAlphaTo(out, alpha);
  EXPECT_EQ(out.str(),
            "0.10000000000000001\n0.33333333333333331\n2.5000000000000002e-06\n"
            "123456.789\n1e-300\n");
  std::istringstream in(out.str());
  std::vector<double> read;
  MessageCapture capture;
  // The stream has no name of its own, so the caller passes one for the messages. The 5 is the
  // topic count the file has to match.
  ASSERT_EQ(ReadAlphaFrom(in, "m.alpha", 5, &read), 0);
  EXPECT_EQ(read, alpha);
  EXPECT_EQ(capture.text(), "");
}

TEST(AlphaFileTest, AcceptsLineEndsAndBlankLinesAroundTheValues) {
  // A carriage return, a leading space, a trailing tab and blank lines between and after the
  // values must all be passed over, leaving exactly three values.
  std::istringstream in("0.5\r\n 0.25\t\n\n1e-3\n\n");
  std::vector<double> read;
  ASSERT_EQ(ReadAlphaFrom(in, "m.alpha", 3, &read), 0);
  EXPECT_EQ(read, (std::vector<double>{0.5, 0.25, 1e-3}));
}

TEST(AlphaFileTest, RejectsDamageWithAMessageNamingTheFile) {
  // The first three cases have a wrong number of values, the others a bad line. A line must be one
  // number and nothing else: 1x and 0.5 0.5 are refused although they start well, and 1e999 is
  // refused because it overflows a double.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"0.5\n0.25\n", "The alpha file d/m.alpha holds 2 values; the model has 3 topics!\n"},
      {"", "The alpha file d/m.alpha holds 0 values; the model has 3 topics!\n"},
      {"1\n2\n3\n4\n",
       "The alpha file d/m.alpha holds more than 3 values, one per topic of the model!\n"},
      {"0.5\n0\n1\n", "The alpha file d/m.alpha has no positive finite number on line 2!\n"},
      {"0.5\n-1\n1\n", "The alpha file d/m.alpha has no positive finite number on line 2!\n"},
      {"0.5\n1\ninf\n", "The alpha file d/m.alpha has no positive finite number on line 3!\n"},
      {"nan\n1\n1\n", "The alpha file d/m.alpha has no positive finite number on line 1!\n"},
      {"0.5\n1x\n1\n", "The alpha file d/m.alpha has no positive finite number on line 2!\n"},
      {"0.5 0.5\n1\n1\n", "The alpha file d/m.alpha has no positive finite number on line 1!\n"},
      {"1e999\n1\n1\n", "The alpha file d/m.alpha has no positive finite number on line 1!\n"},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.text);
    // The 9.0 shows whether a failed read touches the output. In the inf case two good values come
    // before the bad one, and even those must not reach the caller.
    std::vector<double> read = {9.0};
    MessageCapture capture;
    EXPECT_EQ(ReadAlphaFrom(in, "d/m.alpha", 3, &read), 1) << c.text;
    EXPECT_EQ(capture.text(), c.message) << c.text;
    EXPECT_EQ(read, std::vector<double>{9.0}) << "left unchanged";
  }
}

TEST(AlphaFileTest, ReadsTheFileWhateverTheLocaleAndReportsAMissingOne) {
  ScratchDir dir;
  WriteFile(dir.path() + "m.alpha", "0.5\n1.25\n");
  // A comma-decimal locale, where one is installed, must not change how the values read.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  // Where this locale is not installed, the call returns null and changes nothing, so the read is
  // then checked in the locale already set.
  std::setlocale(LC_ALL, "de_DE.UTF-8");
  std::vector<double> read;
  EXPECT_EQ(ReadAlphaFile(dir.path() + "m.alpha", 2, &read), 0);
  // The locale belongs to the whole process, so it is put back before the checks and later tests
  // do not inherit it. The name was copied into a string because a later setlocale call may
  // overwrite the returned buffer.
  std::setlocale(LC_ALL, before.c_str());
  EXPECT_EQ(read, (std::vector<double>{0.5, 1.25}));
  MessageCapture capture;
  EXPECT_EQ(ReadAlphaFile(dir.path() + "none.alpha", 2, &read), 1);
  EXPECT_EQ(capture.text(), "Cannot open file: " + dir.path() + "none.alpha\n");
}

}  // namespace
}  // namespace torvane
