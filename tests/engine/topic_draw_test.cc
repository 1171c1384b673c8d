#include "engine/topic_draw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace torvane::internal {
namespace {

// The topic of a 15-bit draw r, as the dense sampler's literal order takes it.
int32_t TopicOfDraw(const double* sums, int32_t topic_count, int32_t r, bool weights_nonnegative) {
  return TopicFromSums(sums, topic_count, r * kRandomScale, weights_nonnegative);
}

TEST(UniformTopicTest, MapsTheDrawByTruncatingItsScaledProduct) {
  struct Case {
    int32_t r;
    int32_t topics;
    int32_t expected;
  } cases[] = {
      {0, 100, 0},         {327, 100, 0},
      {328, 100, 1},       {32767, 100, 99},
      {32767, 1, 0},       {0, 1, 0},
      {16384, 2, 1},       {16383, 2, 0},
      {32767, 1500, 1499}, {32767, INT32_MAX, INT32_MAX - 65536},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UniformTopic(c.r, c.topics), c.expected) << c.r << " of " << c.topics;
  }
  // Every draw lands in range, and the topics share the draws as evenly as 32768 allows.
  for (int32_t topics : {3, 7, 100, 1000, 32768, 40000}) {
    std::vector<int32_t> hits(static_cast<size_t>(topics), 0);
    for (int32_t r = 0; r < 32768; ++r) {
      const int32_t t = UniformTopic(r, topics);
      ASSERT_GE(t, 0);
      ASSERT_LT(t, topics);
      ++hits[static_cast<size_t>(t)];
    }
    const auto [low, high] = std::minmax_element(hits.begin(), hits.end());
    EXPECT_LE(*high - *low, 1) << topics;
  }
}

TEST(TopicFromSumsTest, TakesTheFirstSumStrictlyAboveTheScaledDraw) {
  const double sums[] = {0.25, 0.5, 0.75, 1.0};
  struct Case {
    int32_t r;
    int32_t expected;
  } cases[] = {
      {0, 0},      // u = 0
      {8191, 0},   // just under 0.25
      {8192, 1},   // u = 0.25 equals the first sum: not taken
      {16384, 2},  // u = 0.5
      {32440, 3},  // u = 0.98999...
      {32767, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TopicOfDraw(sums, 4, c.r, true), c.expected) << c.r;
    EXPECT_EQ(TopicOfDraw(sums, 4, c.r, false), c.expected) << c.r;
  }
  // Zero weights leave flat runs: a draw at the top of a run belongs to the next topic that
  // has weight.
  const double flat[] = {0.0, 0.0, 0.5, 0.5, 0.5, 1.0};
  EXPECT_EQ(TopicOfDraw(flat, 6, 0, true), 2);
  EXPECT_EQ(TopicOfDraw(flat, 6, 16384, true), 5);
}

TEST(TopicFromSumsTest, BisectionAgreesWithTheScanOnSumsFullOfTies) {
  std::mt19937 random(12345);
  std::uniform_int_distribution<int32_t> draw(0, 32767);
  for (int32_t trial = 0; trial < 20000; ++trial) {
    const int32_t count = 1 + trial % 67;
    std::vector<double> sums(static_cast<size_t>(count));
    double sum = 0.0;
    for (double& s : sums) {
      // Mostly one of a few small values, so that equal sums and zero weights are common.
      const uint32_t kind = random() % 4;
      sum += kind == 0 ? 0.0 : kind == 1 ? 0.125 : kind == 2 ? 1e-3 * (random() % 7) : 1.0 / 3;
      s = sum;
    }
    for (int32_t i = 0; i < 8; ++i) {
      const double u = (draw(random) / 32768.0) * sums.back();
      const int32_t scan = FirstSumAboveByScan(sums.data(), count, u);
      ASSERT_EQ(FirstSumAbove(sums.data(), count, u), scan) << "trial " << trial;
    }
    // Exact hits on every sum, and the values just around them.
    for (double s : sums) {
      for (double u : {s, std::nextafter(s, 0.0), std::nextafter(s, 2.0)}) {
        ASSERT_EQ(FirstSumAbove(sums.data(), count, u), FirstSumAboveByScan(sums.data(), count, u));
      }
    }
  }
}

TEST(TopicFromSumsTest, UnusableTotalsFallBackToTheUniformTopicOfTheDraw) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::vector<double>> cases = {
      {0.0, 0.0, 0.0}, {nan, nan, nan},    {0.5, nan, nan},
      {0.5, 1.0, inf}, {-1.0, -2.0, -3.0}, {0.5, 0.5, -0.0},
  };
  for (const auto& sums : cases) {
    for (int32_t r : {0, 10922, 10923, 21845, 21846, 32767}) {
      for (bool nonnegative : {true, false}) {
        EXPECT_EQ(TopicOfDraw(sums.data(), 3, r, nonnegative), UniformTopic(r, 3))
            << sums[2] << " r " << r;
      }
    }
  }
}

TEST(TopicFromSumsTest, StaysInRangeWhenRoundingPutsTheDrawOnTheTotal) {
  // A subnormal total: (32767 / 32768) * total rounds up to the total itself.
  const double tiny = std::numeric_limits<double>::denorm_min();
  const double sums[] = {0.0, tiny, tiny, tiny};
  ASSERT_EQ((32767 / 32768.0) * tiny, tiny);
  EXPECT_EQ(TopicOfDraw(sums, 4, 32767, true), 1);
  EXPECT_EQ(TopicOfDraw(sums, 4, 32767, false), 1);
  EXPECT_EQ(TopicOfDraw(sums, 4, 0, true), 1);
}

TEST(TopicFromSumsTest, FallingSumsFromNegativeWeightsAreScannedUpward) {
  // Negative priors can make weights negative; the scan's answer is the one kept.
  const double sums[] = {0.6, 0.2, 0.9, 1.0};
  EXPECT_EQ(TopicOfDraw(sums, 4, 16384, false), 0);  // u = 0.5 < 0.6
  EXPECT_EQ(TopicOfDraw(sums, 4, 22938, false), 2);  // u = 0.7
}

}  // namespace
}  // namespace torvane::internal
