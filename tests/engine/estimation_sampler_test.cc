// The estimation sampler and the distributions on hand-built states.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "engine/random.h"
#include "engine/sampler.h"
#include "engine/topic_draw.h"
#include "engine_state.h"

namespace torvane {
namespace {

using testing::BuildTrainedState;
using testing::RandomCorpus;
using testing::Rows;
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

void Sweep(TopicModel& model, int32_t (*sample)(TopicModel&, int32_t, int32_t)) {
  for (int32_t m = 0; m < model.ndocs; ++m) {
    for (size_t n = 0; n < model.assignments[m].size(); ++n) {
      model.assignments[m][n] = sample(model, m, static_cast<int32_t>(n));
    }
  }
}

// The sampler against a literal transcription of its weights, sums, draw and scan, fed the same
// draws: same topics and same tables, token for token. While the kernel keeps the literal
// evaluation order the two agree exactly; a reordered kernel may only differ where the draw
// falls within rounding of a running sum.
TEST(SampleTokenTest, PicksTheTopicOfTheLiteralDrawOverRandomStates) {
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
        SeedRandom(seed + sweep);
        Sweep(fast, SampleToken);
        SeedRandom(seed + sweep);
        Sweep(literal, testing::LiteralSampleToken);
        ASSERT_EQ(fast.assignments, literal.assignments)
            << "K " << topics << " alpha " << priors.alpha << " beta " << priors.beta;
      }
      ASSERT_EQ(TrainedCountsMismatch(fast), "");
      ++states;
    }
  }
  EXPECT_EQ(states, 90);
}

TEST(SampleTokenTest, OneTopicAlwaysGivesTopicZeroAndLeavesTheCounts) {
  TopicModel model;
  BuildTrainedState(model, {{0, 1, 1}, {2}}, {{0, 0, 0}, {0}}, 3, 1);
  SeedRandom(5);
  for (int32_t sweep = 0; sweep < 10; ++sweep) Sweep(model, SampleToken);
  EXPECT_EQ(model.assignments, (Rows{{0, 0, 0}, {0}}));
  EXPECT_EQ(model.topic_total, std::vector<int32_t>{4});
  EXPECT_EQ(model.word_topic_count[1][0], 2);
  EXPECT_EQ(TrainedCountsMismatch(model), "");
}

// With both priors 0, a token alone in its document and its word leaves every weight 0 / 0:
// the draw then picks the uniform topic of the same number.
TEST(SampleTokenTest, UnusableWeightsTakeTheUniformTopicOfTheSameDraw) {
  for (uint32_t seed = 1; seed <= 50; ++seed) {
    TopicModel model;
    BuildTrainedState(model, {{0}, {1, 1}}, {{2}, {0, 1}}, 2, 7);
    model.alpha = 0.0;
    model.beta = 0.0;
    SeedRandom(seed);
    const int32_t r = Random15();
    SeedRandom(seed);
    model.assignments[0][0] = SampleToken(model, 0, 0);
    EXPECT_EQ(model.assignments[0][0], internal::UniformTopic(r, 7)) << seed;
    EXPECT_EQ(TrainedCountsMismatch(model), "");
  }
}

TEST(SampleTokenTest, DegeneratePriorsNeverLeaveTheTablesOverManySweeps) {
  std::mt19937 random(7);
  for (const Priors& priors : kPriors) {
    Rows docs;
    Rows assigned;
    RandomCorpus(random, 30, 25, 9, 6, &docs, &assigned);
    TopicModel model;
    BuildTrainedState(model, docs, assigned, 9, 6);
    model.alpha = priors.alpha;
    model.beta = priors.beta;
    SeedRandom(99);
    for (int32_t sweep = 0; sweep < 40; ++sweep) Sweep(model, SampleToken);
    EXPECT_EQ(TrainedCountsMismatch(model), "") << priors.alpha << " " << priors.beta;
  }
}

TEST(SampleTokenTest, SweepsKeepEveryCountInvariant) {
  std::mt19937 random(11);
  Rows docs;
  Rows assigned;
  RandomCorpus(random, 40, 30, 25, 10, &docs, &assigned);
  TopicModel model;
  BuildTrainedState(model, docs, assigned, 25, 10);
  int32_t tokens = 0;
  for (const auto& doc : docs) tokens += static_cast<int32_t>(doc.size());
  SeedRandom(3);
  for (int32_t sweep = 0; sweep < 5; ++sweep) {
    Sweep(model, SampleToken);
    ASSERT_EQ(TrainedCountsMismatch(model), "") << sweep;
    int32_t total = 0;
    for (int32_t count : model.topic_total) total += count;
    ASSERT_EQ(total, tokens);
  }
}

TEST(DistributionTest, ThetaAndPhiFollowTheSmoothedCounts) {
  // Document 0: words 0, 0, 1, 2 under topics 0, 1, 0, 1; document 1: word 1 under topic 2.
  TopicModel model;
  BuildTrainedState(model, {{0, 0, 1, 2}, {1}}, {{0, 1, 0, 1}, {2}}, 3, 3);
  model.alpha = 0.5;
  model.beta = 0.1;
  ComputeTheta(model);
  ComputePhi(model);
  // theta[m][k] = (n_mk + alpha) / (K alpha + n_m): K alpha = 1.5.
  EXPECT_DOUBLE_EQ(model.theta[0][0], 2.5 / 5.5);
  EXPECT_DOUBLE_EQ(model.theta[0][1], 2.5 / 5.5);
  EXPECT_DOUBLE_EQ(model.theta[0][2], 0.5 / 5.5);  // a topic without tokens: alpha / (K alpha + N)
  EXPECT_DOUBLE_EQ(model.theta[1][2], 1.5 / 2.5);
  // phi[k][w] = (n_wk + beta) / (V beta + n_k): V beta = 0.3, topic totals 2, 2, 1.
  EXPECT_DOUBLE_EQ(model.phi[0][0], 1.1 / 2.3);
  EXPECT_DOUBLE_EQ(model.phi[0][1], 1.1 / 2.3);
  EXPECT_DOUBLE_EQ(model.phi[0][2], 0.1 / 2.3);
  EXPECT_DOUBLE_EQ(model.phi[1][2], 1.1 / 2.3);
  EXPECT_DOUBLE_EQ(model.phi[2][1], 1.1 / 1.3);
  EXPECT_DOUBLE_EQ(model.phi[2][0], 0.1 / 1.3);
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
  ComputeTheta(model);
  ComputePhi(model);
  for (int32_t m = 0; m < model.ndocs; ++m) {
    double sum = 0.0;
    for (int32_t k = 0; k < 9; ++k) sum += model.theta[m][k];
    EXPECT_NEAR(sum, 1.0, 1e-12) << m;
  }
  for (int32_t k = 0; k < 9; ++k) {
    double sum = 0.0;
    for (int32_t w = 0; w < 70; ++w) {
      sum += model.phi[k][w];
      ASSERT_DOUBLE_EQ(model.phi[k][w],
                       (model.word_topic_count[w][k] + 0.05) / (70 * 0.05 + model.topic_total[k]));
    }
    EXPECT_NEAR(sum, 1.0, 1e-12) << k;
  }
}

}  // namespace
}  // namespace torvane
