// Alias tables against the distributions they were built from: the chance every slot layout
// gives each outcome, and draws counted against the weights.
#include "engine/alias_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/random.h"

namespace torvane {
namespace {

using internal::AliasChances;
using internal::AliasTable;

std::vector<std::vector<double>> WeightCases() {
  std::vector<std::vector<double>> cases = {
      {1.0},
      {3.0, 0.0},
      {0.0, 0.0, 5.0},
      {1.0, 1.0, 1.0, 1.0},
      {1e-12, 1.0, 1e12},
      {0.5, 2.5, 0.0, 7.0, 1.0},
  };
  std::mt19937 random(3);
  for (int32_t n : {17, 1000, 10000}) {
    std::vector<double> weights(static_cast<size_t>(n));
    // Word-like counts: mostly small, a few large, some 0.
    for (double& w : weights) w = random() % 4 == 0 ? 0.0 : std::floor(1e4 / (1 + random() % n));
    weights[0] += 1.0;
    cases.push_back(weights);
  }
  return cases;
}

TEST(AliasTableTest, EveryOutcomeGetsItsShare) {
  for (const std::vector<double>& weights : WeightCases()) {
    const AliasTable table(weights);
    double sum = 0.0;
    for (double w : weights) sum += w;
    const int32_t n = static_cast<int32_t>(weights.size());
    const std::vector<double> chances = AliasChances(table.slots().data(), n, n);
    for (int32_t i = 0; i < n; ++i) {
      const double want = weights[static_cast<size_t>(i)] / sum;
      const double got = chances[static_cast<size_t>(i)];
      ASSERT_NEAR(got, want, 1e-12 + 1e-9 * want) << "n " << n << " outcome " << i;
      if (weights[static_cast<size_t>(i)] == 0.0) {
        ASSERT_EQ(got, 0.0) << "n " << n << " " << i;
      }
    }
  }
}

// Draws of a stream against the weights, by chi-square at the 1e-6 point; a table drawn with
// its outcomes shifted by one must fail, so the check sees a layout that is off.
TEST(AliasTableTest, DrawsFollowTheWeights) {
  auto chi_square = [](const std::vector<double>& weights, const AliasTable& table, int shift) {
    RandomStream stream;
    stream.Seed(11);
    const int32_t n = static_cast<int32_t>(weights.size());
    const int32_t draws = 200000;
    std::vector<int64_t> seen(weights.size(), 0);
    for (int32_t i = 0; i < draws; ++i)
      ++seen[static_cast<size_t>((table.Draw(stream.Next()) + shift) % n)];
    double sum = 0.0;
    for (double w : weights) sum += w;
    double statistic = 0.0;
    for (int32_t i = 0; i < n; ++i) {
      const double expected = weights[static_cast<size_t>(i)] / sum * draws;
      if (expected == 0.0) {
        if (seen[static_cast<size_t>(i)] != 0) return 1e300;
        continue;
      }
      const double gap = static_cast<double>(seen[static_cast<size_t>(i)]) - expected;
      statistic += gap * gap / expected;
    }
    const double df = n - 1;
    const double a = 2.0 / (9.0 * df);
    const double limit = df * std::pow(1.0 - a + 4.753 * std::sqrt(a), 3.0);
    return statistic / limit;  // above 1 fails
  };
  const std::vector<std::vector<double>> cases = {
      {1.0, 2.0, 3.0, 4.0}, {0.0, 9.0, 1.0}, {5.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 20.0}};
  for (const std::vector<double>& weights : cases) {
    const AliasTable table(weights);
    EXPECT_LE(chi_square(weights, table, 0), 1.0) << weights.size() << " outcomes";
    EXPECT_GT(chi_square(weights, table, 1), 1.0) << weights.size() << " outcomes, shifted";
  }
}

}  // namespace
}  // namespace torvane
