/*
 * Checks how models are named and how their small key=value parameter file is written and read.
 * Writers are tested through exact file text, with one form for the trained model and one for an
 * inference result. Reading is tested both from a stream and from a path. It fills an existing
 * model and changes just the fields the text names, so most reading tests set fields beforehand
 * and look at what is left.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "modelfiles/model_files.h"
#include "support/model_file_writers.h"
#include "support/test_support.h"
#include "util/output.h"

namespace torvane {
namespace {

using ::torvane::testing::ReadFile;
using ::torvane::testing::ScratchDir;
using ::torvane::testing::WriteFile;

TEST(ModelNameTest, FiveDigitsUpToTheirLimitThenInFull) {
  // Any negative iteration means the final model. Five digits are a minimum width and not a limit:
  // 99999 fills it, and 100000 is written with six digits instead of being cut.
  struct Case {
    int32_t iteration;
    const char* name;
  } cases[] = {
      {-1, "model-final"},    {-5, "model-final"},      {INT32_MIN, "model-final"},
      {0, "model-00000"},     {9, "model-00009"},       {10, "model-00010"},
      {99, "model-00099"},    {100, "model-00100"},     {999, "model-00999"},
      {1000, "model-01000"},  {9999, "model-09999"},    {10000, "model-10000"},
      {99999, "model-99999"}, {100000, "model-100000"}, {INT32_MAX, "model-2147483647"},
  };
  for (const Case& c : cases) EXPECT_EQ(MakeModelName(c.iteration), c.name) << c.iteration;
}

TEST(ParamsFileTest, WritesSixLinesOfTheModelOrOfTheInferenceResult) {
  TopicModel model;
  model.alpha = 0.5;
  model.beta = 0.1;
  model.ntopics = 100;
  model.ndocs = 1000;
  model.nwords = 5000;
  model.liter = 2000;
  // The three new_ values differ from their trained counterparts, so a writer that took the wrong
  // set would show in the text.
  model.new_ndocs = 7;
  model.new_nwords = 30;
  model.new_liter = 20;
  ScratchDir dir;
  ASSERT_EQ(testing::WriteParams(dir.File("m.others"), model), 0);
  EXPECT_EQ(ReadFile(dir.File("m.others")),
            "alpha=0.500000\nbeta=0.100000\nntopics=100\nndocs=1000\nnwords=5000\nliter=2000\n");
  // 50/30 has no finite decimal form and is rounded up to 1.666667. The inference file shares
  // alpha, beta and ntopics with the model and takes the other three values from the new_ fields.
  model.alpha = 50.0 / 30.0;
  ASSERT_EQ(testing::WriteInferenceParams(dir.File("n.others"), model), 0);
  EXPECT_EQ(ReadFile(dir.File("n.others")),
            "alpha=1.666667\nbeta=0.100000\nntopics=100\nndocs=7\nnwords=30\nliter=20\n");
}

TEST(ParamsFileTest, RoundTripKeepsIntegersAndSixDecimals) {
  TopicModel written;
  written.alpha = 1.0 / 30.0;
  written.beta = 0.01;
  written.ntopics = 3;
  written.ndocs = 12;
  written.nwords = 345;
  written.liter = 67;
  ScratchDir dir;
  ASSERT_EQ(testing::WriteParams(dir.File("p"), written), 0);
  TopicModel read;
  ASSERT_EQ(ReadParamsFile(dir.File("p"), read), 0);
  // 1/30 was written with six decimals, so the file holds 0.033333 and the lost digits do not come
  // back. 0.01 fits in six decimals and returns unchanged.
  EXPECT_DOUBLE_EQ(read.alpha, 0.033333);
  EXPECT_DOUBLE_EQ(read.beta, 0.01);
  EXPECT_EQ(read.ntopics, 3);
  EXPECT_EQ(read.ndocs, 12);
  EXPECT_EQ(read.nwords, 345);
  EXPECT_EQ(read.liter, 67);
}

TEST(ParamsFileTest, ReadsLeniently) {
  // Each file is read into a model whose six fields start at known values; `expected` is what
  // they hold afterwards, as "alpha beta ntopics ndocs nwords liter".
  struct Case {
    // A line counts only if it splits into exactly two tokens at blanks, tabs and = signs, with
    // runs taken as one. So =liter=6= gives liter and 6 and is used, while liter=5 extra gives
    // three and is not. Values are read as numeric prefixes: 12abc is 12, x is 0 and .5e1z is 5.
    const char* file;
    const char* expected;
  } cases[] = {
      {"", "9 9 9 9 9 9"},
      {"ntopics=20\n", "9 9 20 9 9 9"},
      {"alpha = 0.5\nbeta\t0.25\nntopics==4\n", "0.5 0.25 4 9 9 9"},
      {"ndocs=3\r\nnwords=8\r\n", "9 9 9 3 8 9"},
      {"Alpha=1\nalpha:1\nALPHA 1\n", "9 9 9 9 9 9"},  // case-sensitive; ':' is no delimiter
      {"liter=5 extra\n=liter=6=\n", "9 9 9 9 9 6"},   // three tokens skip the line
      {"ntopics=5\nntopics=7\n", "9 9 7 9 9 9"},       // the later entry wins
      {"ndocs=12abc\nnwords=x\nalpha=.5e1z\n", "5 9 9 12 0 9"},
      {"ntopics=0\nndocs=-4\n", "9 9 0 -4 9 9"},  // no range checks here
      {"unknown=1\n\n   \nalpha\n", "9 9 9 9 9 9"},
      {"beta=0.2", "9 0.2 9 9 9 9"},  // no final line end
  };
  for (const Case& c : cases) {
    TopicModel model;
    // The 9 marks a field as untouched, so a field that was wrongly reset to zero or to a default
    // would be seen.
    model.alpha = model.beta = 9;
    model.ntopics = model.ndocs = model.nwords = model.liter = 9;
    std::istringstream in(c.file);
    ReadParamsFrom(in, model);
    std::ostringstream got;
    got << model.alpha << ' ' << model.beta << ' ' << model.ntopics << ' ' << model.ndocs << ' '
        << model.nwords << ' ' << model.liter;
    EXPECT_EQ(got.str(), c.expected) << '"' << c.file << '"';
  }
}

TEST(ParamsFileTest, ReadsALineLongerThanAnyBuffer) {
  TopicModel model;
  // The leading zeros do not change the value, so a reader that cut the line short would get 0
  // instead of 42. The liter line shows that reading goes on properly afterwards.
  std::istringstream in("ntopics=" + std::string(5000, '0') + "42\nliter=3\n");
  ReadParamsFrom(in, model);
  EXPECT_EQ(model.ntopics, 42);
  EXPECT_EQ(model.liter, 3);
}

TEST(ParamsFileTest, MissingFileIsReportedAndChangesNothing) {
  ScratchDir dir;
  TopicModel model;
  model.ntopics = 33;
  MessageCapture messages;
  EXPECT_EQ(ReadParamsFile(dir.File("absent.others"), model), 1);
  EXPECT_EQ(ReadParamsFile(dir.path(), model), 1);  // a directory is no parameter file
  // The capture gathers the messages of both calls, so this also checks their order and that
  // nothing else was printed.
  EXPECT_EQ(messages.text(), "Cannot open file: " + dir.File("absent.others") + "\n" +
                                 "Cannot open file: " + dir.path() + "\n");
  EXPECT_EQ(model.ntopics, 33);

  // Unlike a missing file, an empty one is a success that names no field, so the model again stays
  // as it was.
  ASSERT_TRUE(WriteFile(dir.File("empty.others"), ""));
  EXPECT_EQ(ReadParamsFile(dir.File("empty.others"), model), 0);
  EXPECT_EQ(model.ntopics, 33);
}

TEST(ParamsFileTest, UnwritableTargetIsReportedAndNothingIsLeft) {
  ScratchDir dir;
  TopicModel model;
  MessageCapture messages;
  // The parent directory does not exist, so opening fails for both writers, and each must report
  // it in the same words.
  const std::string path = dir.File("missing/m.others");
  EXPECT_EQ(testing::WriteParams(path, model), 1);
  EXPECT_EQ(testing::WriteInferenceParams(path, model), 1);
  EXPECT_EQ(messages.text(), "Cannot open file " + path + " to save!\n" + "Cannot open file " +
                                 path + " to save!\n");
}

}  // namespace
}  // namespace torvane
