// The one-thread dense sampler and the distributions on hand-built states.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "engine/random.h"
#include "engine/sampler.h"
#include "engine/topic_draw.h"
#include "support/distributions.h"
#include "support/engine_state.h"

namespace torvane {
namespace {

using testing::BuildTrainedState;
using testing::RandomCorpus;
using testing::Rows;
using testing::SavedRows;
using testing::SweepWith;
using testing::TrainedCountsMismatch;

struct Priors {
  double alpha;
  double beta;
};

// Every kind of prior a parser or a parameter file can hand over, the unusable ones included.
const Priors kPriors[] = {
    {0.5, 0.1},   {2.5, 0.01},
    {0.0, 0.1},   {0.1, 0.0},
    {0.0, 0.0},   {-0.5, 0.1},
    {0.1, -0.02}, {1e-300, 1e-300},
    {1e6, 1e6},   {std::numeric_limits<double>::quiet_NaN(), 0.1},
};

// The sampler against a literal transcription of its weights, sums, draw and scan, fed the same
// draws: same topics and same tables, token for token. While the kernel keeps the literal
// evaluation order the two agree exactly; a reordered kernel may only differ where the draw
// falls within rounding of a running sum.
TEST(DenseSamplerTest, PicksTheTopicOfTheLiteralDrawOverRandomStates) {
  std::mt19937 random(2024);
  int32_t states = 0;
  for (int32_t topics : {1, 2, 3, 5, 8, 20, 33, 100, 257}) {
    for (const Priors& priors : kPriors) {
      const int32_t words = 1 + static_cast<int32_t>(random() % 60);
      Rows docs;
      Rows assigned;
      RandomCorpus(random, 12, 40, words, topics, &docs, &assigned);
      TopicModel fast;
      TopicModel literal;
      for (TopicModel* model : {&fast, &literal}) {
        BuildTrainedState(*model, docs, assigned, words, topics);
        model->alpha = priors.alpha;
        model->beta = priors.beta;
      }
      const uint32_t seed = static_cast<uint32_t>(random());
      for (int32_t sweep = 0; sweep < 3; ++sweep) {
        RandomSource draws;
        draws.Seed(seed + sweep);
        SweepWith(fast, draws, 1);
        draws.Seed(seed + sweep);
        testing::LiteralEstimationSweep(literal, draws);
        ASSERT_EQ(fast.trained.assignments, literal.trained.assignments)
            << "K " << topics << " alpha " << priors.alpha << " beta " << priors.beta;
      }
      ASSERT_EQ(TrainedCountsMismatch(fast), "");
      ++states;
    }
  }
  EXPECT_EQ(states, 90);
}

TEST(DenseSamplerTest, OneTopicAlwaysGivesTopicZeroAndLeavesTheCounts) {
  TopicModel model;
  BuildTrainedState(model, {{0, 1, 1}, {2}}, {{0, 0, 0}, {0}}, 3, 1);
  RandomSource draws;
  draws.Seed(5);
  SweepWith(model, draws, 10);
  EXPECT_EQ(model.trained.assignments, (Rows{{0, 0, 0}, {0}}));
  EXPECT_EQ(model.trained.topic_total, std::vector<int32_t>{4});
  EXPECT_EQ(model.trained.word_topic_count[1][0], 2);
  EXPECT_EQ(TrainedCountsMismatch(model), "");
}

// With both priors 0, a token alone in its document and its word leaves every weight 0 / 0:
// the draw then picks the uniform topic of the same number.
TEST(DenseSamplerTest, UnusableWeightsTakeTheUniformTopicOfTheSameDraw) {
  for (uint32_t seed = 1; seed <= 50; ++seed) {
    TopicModel model;
    BuildTrainedState(model, {{0}, {1, 1}}, {{2}, {0, 1}}, 2, 7);
    model.alpha = 0.0;
    model.beta = 0.0;
    RandomSource draws;
    draws.Seed(seed);
    const int32_t r = draws.Draw15();
    draws.Seed(seed);
    SweepWith(model, draws, 1);  // the first token drawn is token 0 of document 0
    EXPECT_EQ(model.trained.assignments[0][0], internal::UniformTopic(r, 7)) << seed;
    EXPECT_EQ(TrainedCountsMismatch(model), "");
  }
}

TEST(DenseSamplerTest, DegeneratePriorsNeverLeaveTheTablesOverManySweeps) {
  std::mt19937 random(7);
  for (const Priors& priors : kPriors) {
    Rows docs;
    Rows assigned;
    RandomCorpus(random, 30, 25, 9, 6, &docs, &assigned);
    TopicModel model;
    BuildTrainedState(model, docs, assigned, 9, 6);
    model.alpha = priors.alpha;
    model.beta = priors.beta;
    RandomSource draws;
    draws.Seed(99);
    SweepWith(model, draws, 40);
    EXPECT_EQ(TrainedCountsMismatch(model), "") << priors.alpha << " " << priors.beta;
  }
}

TEST(DenseSamplerTest, SweepsKeepEveryCountInvariant) {
  std::mt19937 random(11);
  Rows docs;
  Rows assigned;
  RandomCorpus(random, 40, 30, 25, 10, &docs, &assigned);
  TopicModel model;
  BuildTrainedState(model, docs, assigned, 25, 10);
  int32_t tokens = 0;
  for (const auto& doc : docs) tokens += static_cast<int32_t>(doc.size());
  RandomSource draws;
  draws.Seed(3);
  for (int32_t sweep = 0; sweep < 5; ++sweep) {
    SweepWith(model, draws, 1);
    ASSERT_EQ(TrainedCountsMismatch(model), "") << sweep;
    int32_t total = 0;
    for (int32_t count : model.trained.topic_total) total += count;
    ASSERT_EQ(total, tokens);
  }
}

TEST(DistributionTest, ThetaAndPhiFollowTheSmoothedCounts) {
  // Document 0: words 0, 0, 1, 2 under topics 0, 1, 0, 1; document 1: word 1 under topic 2.
  TopicModel model;
  BuildTrainedState(model, {{0, 0, 1, 2}, {1}}, {{0, 1, 0, 1}, {2}}, 3, 3);
  model.alpha = 0.5;
  model.beta = 0.1;
  const Table<double> theta = SavedRows(model, DistributionKind::kTheta);
  const Table<double> phi = SavedRows(model, DistributionKind::kPhi);
  // theta[m][k] = (n_mk + alpha) / (K alpha + n_m): K alpha = 1.5.
  EXPECT_DOUBLE_EQ(theta[0][0], 2.5 / 5.5);
  EXPECT_DOUBLE_EQ(theta[0][1], 2.5 / 5.5);
  EXPECT_DOUBLE_EQ(theta[0][2], 0.5 / 5.5);  // a topic without tokens: alpha / (K alpha + N)
  EXPECT_DOUBLE_EQ(theta[1][2], 1.5 / 2.5);
  // phi[k][w] = (n_wk + beta) / (V beta + n_k): V beta = 0.3, topic totals 2, 2, 1.
  EXPECT_DOUBLE_EQ(phi[0][0], 1.1 / 2.3);
  EXPECT_DOUBLE_EQ(phi[0][1], 1.1 / 2.3);
  EXPECT_DOUBLE_EQ(phi[0][2], 0.1 / 2.3);
  EXPECT_DOUBLE_EQ(phi[1][2], 1.1 / 2.3);
  EXPECT_DOUBLE_EQ(phi[2][1], 1.1 / 1.3);
  EXPECT_DOUBLE_EQ(phi[2][0], 0.1 / 1.3);
}

TEST(DistributionTest, RowsSumToOneOnAWideVocabulary) {
  // More words than one band of the phi computation, and a count in every corner.
  std::mt19937 random(5);
  Rows docs;
  Rows assigned;
  RandomCorpus(random, 20, 60, 70, 9, &docs, &assigned);
  TopicModel model;
  BuildTrainedState(model, docs, assigned, 70, 9);
  model.alpha = 0.3;
  model.beta = 0.05;
  const Table<double> theta = SavedRows(model, DistributionKind::kTheta);
  const Table<double> phi = SavedRows(model, DistributionKind::kPhi);
  for (int32_t m = 0; m < model.ndocs; ++m) {
    double sum = 0.0;
    for (int32_t k = 0; k < 9; ++k) sum += theta[m][k];
    EXPECT_NEAR(sum, 1.0, 1e-12) << m;
  }
  for (int32_t k = 0; k < 9; ++k) {
    double sum = 0.0;
    for (int32_t w = 0; w < 70; ++w) {
      sum += phi[k][w];
      ASSERT_DOUBLE_EQ(phi[k][w], (model.trained.word_topic_count[w][k] + 0.05) /
                                      (70 * 0.05 + model.trained.topic_total[k]));
    }
    EXPECT_NEAR(sum, 1.0, 1e-12) << k;
  }
}

}  // namespace
}  // namespace torvane
