/*
 * Checks the comma-separated text of the topic distributions from the single number up to whole
 * model files. The C library's %f output is the reference for each number, and PutFixed6 must
 * match it character for character. The row writer is compared with fixed text and with text
 * joined from %f numbers. The model writers are then compared with tables that the support code
 * computes from the same counts, passed through that row writer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "modelfiles/model_files.h"
#include "modelfiles/text_out.h"
#include "support/distributions.h"
#include "support/engine_state.h"
#include "support/model_file_writers.h"
#include "support/test_support.h"
#include "util/output.h"

namespace torvane {
namespace {

using ::torvane::testing::ReadFile;
using ::torvane::testing::ScratchDir;

// The column count comes from the first row, so there must be at least one row and none may be
// longer than the first.
Table<double> Filled(const std::vector<std::vector<double>>& rows) {
  Table<double> table;
  table.Assign(static_cast<int32_t>(rows.size()), static_cast<int32_t>(rows[0].size()));
  for (size_t r = 0; r < rows.size(); ++r) {
    for (size_t c = 0; c < rows[r].size(); ++c) table[r][c] = rows[r][c];
  }
  return table;
}

std::string Written(const Table<double>& table) {
  std::ostringstream out;
  WriteRowsTo(out, testing::RowsOf(table));
  return out.str();
}

std::string Printf(double value) {
  // The largest double has 309 digits before the point, so with sign, point, six decimals and
  // terminator it takes 318 characters and fits.
  char text[400];
  std::snprintf(text, sizeof(text), "%f", value);
  return text;
}

std::string Fast(double value) {
  char text[kFixed6MaxLength];
  // PutFixed6 returns the number of characters written, and the string is built from that length,
  // so no terminator is needed in the buffer.
  return std::string(text, PutFixed6(text, value));
}

TEST(DistributionFilesTest, WritesEveryValueWithItsCommaAndOneLinePerRow) {
  EXPECT_EQ(Written(Filled({{0.5, 0.25, 0.25}, {1.0, 0.0, 0.0000004}})),
            "0.500000,0.250000,0.250000,\n1.000000,0.000000,0.000000,\n");
  // 0.0000005 and 0.0000015 have no exact binary form, so how they round depends on which side of
  // the tie the stored double lies. The expected text is therefore taken from %f and not written
  // by hand.
  EXPECT_EQ(Written(Filled({{0.0312500, 0.96875}, {1.0 / 3.0, 2.0 / 3.0}, {0.0000005, 0.0000015}})),
            "0.031250,0.968750,\n0.333333,0.666667,\n" + Printf(0.0000005) + "," +
                Printf(0.0000015) + ",\n");
  EXPECT_EQ(Written(Filled({{0.1}, {0.2}, {0.7}})), "0.100000,\n0.200000,\n0.700000,\n");
}

// The files of a model hold the rows of its counts, only as many as it declares: theta of
// ndocs documents, phi of nwords words, and for inference new_ndocs and new_nwords.
TEST(DistributionFilesTest, TheFilesHoldTheDeclaredRowsOfTheCounts) {
  TopicModel model;
  testing::BuildTrainedState(model, {{0, 1, 1}, {2}}, {{0, 1, 1}, {0}}, 3, 2);
  model.alpha = 0.5;
  model.beta = 0.1;
  // The new document uses the trained word 2 twice, which is word 0 in the local numbering. The
  // two numberings differ, so mixing them up would change the counts.
  testing::BuildNewState(model, {{2, 2}}, {{0, 0}}, {2}, {{1, 0}});
  std::ostringstream theta;
  WriteThetaTo(theta, model);
  EXPECT_EQ(theta.str(), Written(testing::ThetaOf(model)));
  std::ostringstream phi;
  WritePhiTo(phi, model);
  EXPECT_EQ(phi.str(), Written(testing::PhiOf(model)));
  std::ostringstream new_theta;
  WriteInferenceThetaTo(new_theta, model);
  EXPECT_EQ(new_theta.str(), Written(testing::NewThetaOf(model)));
  std::ostringstream new_phi;
  WriteInferencePhiTo(new_phi, model);
  EXPECT_EQ(new_phi.str(), Written(testing::NewPhiOf(model)));
  // The counts still cover two documents, so a writer that went by the size of its tables would
  // put out a row too many.
  model.ndocs = 1;  // a parameter file that declares fewer documents than were counted
  std::ostringstream fewer;
  WriteThetaTo(fewer, model);
  EXPECT_EQ(fewer.str(), Written(testing::ThetaOf(model)));

  ScratchDir dir;
  MessageCapture messages;
  EXPECT_EQ(testing::WritePhi(dir.File("none/p"), model), 1);
  EXPECT_EQ(messages.text(), "Cannot open file " + dir.File("none/p") + " to save!\n");
}

TEST(DistributionFilesTest, LargeFilesMatchOneFormattedWritePerNumber) {
  // Larger than one buffer, so the chunked hand-over is crossed many times.
  Table<double> phi;
  // About 700000 values at nine characters each, comma included, make some 6.3 million characters.
  phi.Assign(7, 100003);
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::string expected;
  for (int32_t k = 0; k < phi.rows(); ++k) {
    for (int32_t w = 0; w < phi.cols(); ++w) {
      // Dividing by 1 to 5 in turn changes the scale of neighbouring values, so small and large
      // probabilities alternate along a row.
      phi[k][w] = unit(random) / (w % 5 + 1);
      expected += Printf(phi[k][w]) + ",";
    }
    expected += "\n";
  }
  // Compares inside EXPECT_TRUE so that a failure does not print both texts in full.
  EXPECT_TRUE(Written(phi) == expected);
}

TEST(FixedSixTest, MatchesPrintfOnProbabilitiesAndBeyond) {
  // Goes well past probabilities: -0.0 and -1e-7 keep their sign in front of zeros, 1e300 needs
  // 301 digits before the point, and infinities and NaN print as words.
  std::vector<double> values = {0.0,
                                -0.0,
                                1.0,
                                std::nextafter(1.0, 0.0),
                                std::nextafter(1.0, 2.0),
                                0.0000005,
                                0.0000015,
                                0.0000025,
                                0.9999995,
                                std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::min(),
                                1e-300,
                                -1e-7,
                                -0.5,
                                2.5,
                                123456.7890125,
                                1e300,
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN()};
  // Halfway cases at the sixth decimal that a double holds exactly are the odd multiples of
  // 1/128 (rounded to even), and every x.xxxxxx5 is a near-tie on one side or the other.
  for (int i = 0; i <= 128; ++i) {
    // Division by 128 is exact. 1/128 is 0.0078125 and goes to the even 0.007812, while 3/128 is
    // 0.0234375 and goes to 0.023438. The neighbouring doubles on either side are no longer ties
    // and must round by plain nearness.
    const double tie = i / 128.0;
    values.insert(values.end(), {tie, std::nextafter(tie, 0.0), std::nextafter(tie, 1.0)});
  }
  for (int i = 0; i < 2000000; i += 997) {
    // For i = 997 this is about 0.0009975, half a unit past the sixth decimal. The values reach
    // almost to 2, so numbers above 1 are covered too.
    const double near = (i + 0.5) / 1e6;
    values.insert(values.end(), {near, std::nextafter(near, 0.0), std::nextafter(near, 1.0)});
  }
  std::mt19937_64 random(2024);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int i = 0; i < 1000000; ++i) values.push_back(unit(random));
  // Scales by powers of two from 1 down to 2 to the minus 39, so many values have few nonzero
  // decimals or none.
  for (int i = 0; i < 200000; ++i) values.push_back(std::ldexp(unit(random), -(i % 40)));
  int mismatches = 0;
  for (double value : values) {
    // The count goes up for each mismatch but only the first nine are printed, which keeps a broad
    // failure readable. The check after the loop still sees the full count.
    if (Fast(value) != Printf(value) && ++mismatches < 10) {
      ADD_FAILURE() << Printf(value) << " written as " << Fast(value) << " (" << std::hexfloat
                    << value << ")";
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace torvane
