// The one-thread dense inference sampler and the distributions of new documents on hand-built
// states.
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

#include "engine/random.h"
#include "engine/sampler.h"
#include "support/distributions.h"
#include "support/engine_state.h"

namespace torvane {
namespace {

using testing::BuildNewState;
using testing::BuildTrainedState;
using testing::NewCountsMismatch;
using testing::RandomCorpus;
using testing::Rows;
using testing::SavedRows;
using testing::SweepWith;
using testing::TrainedCountsMismatch;

// New documents over a random trained state: a random subset of the trained words, numbered
// locally by first occurrence as the readers do, with some empty documents.
void RandomInferenceState(std::mt19937& random, TopicModel& model, int32_t words, int32_t topics) {
  Rows docs;
  Rows assigned;
  RandomCorpus(random, 10, 30, words, topics, &docs, &assigned);
  BuildTrainedState(model, docs, assigned, words, topics);
  Rows new_docs;
  Rows new_topics;
  RandomCorpus(random, 8, 20, words, topics, &new_docs, &new_topics);
  std::vector<int32_t> local_of(static_cast<size_t>(words), -1);
  std::vector<int32_t> local_to_global;
  Rows local_docs(new_docs.size());
  for (size_t m = 0; m < new_docs.size(); ++m) {
    for (int32_t g : new_docs[m]) {
      if (local_of[g] < 0) {
        local_of[g] = static_cast<int32_t>(local_to_global.size());
        local_to_global.push_back(g);
      }
      local_docs[m].push_back(local_of[g]);
    }
  }
  BuildNewState(model, new_docs, local_docs, local_to_global, new_topics);
}

TEST(DenseInferenceSamplerTest, PicksTheTopicOfTheLiteralDrawAndLeavesTheTrainedCounts) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double priors[][2] = {{0.5, 0.1},   {0.0, 0.0}, {0.0, 0.1},      {-0.4, 0.1},
                              {0.2, -0.01}, {nan, nan}, {1e-300, 1e-300}};
  std::mt19937 random(77);
  for (int32_t topics : {1, 2, 4, 19, 64, 150}) {
    for (const auto& prior : priors) {
      const int32_t words = 1 + static_cast<int32_t>(random() % 40);
      const uint32_t state_seed = static_cast<uint32_t>(random());
      TopicModel fast;
      TopicModel literal;
      for (TopicModel* model : {&fast, &literal}) {
        std::mt19937 same(state_seed);
        RandomInferenceState(same, *model, words, topics);
        model->alpha = prior[0];
        model->beta = prior[1];
      }
      const Rows trained_topics = fast.trained.assignments;
      const std::vector<int32_t> trained_totals = fast.trained.topic_total;
      for (uint32_t sweep = 0; sweep < 3; ++sweep) {
        RandomSource draws;
        draws.Seed(sweep + 40);
        SweepWith(fast, draws, 1, {}, true);
        draws.Seed(sweep + 40);
        testing::LiteralInferenceSweep(literal, draws);
        ASSERT_EQ(fast.new_docs.assignments, literal.new_docs.assignments)
            << "K " << topics << " alpha " << prior[0] << " beta " << prior[1];
      }
      ASSERT_EQ(NewCountsMismatch(fast), "");
      // The trained tables still count the trained assignments, which were never touched.
      ASSERT_EQ(fast.trained.assignments, trained_topics);
      ASSERT_EQ(fast.trained.topic_total, trained_totals);
      ASSERT_EQ(TrainedCountsMismatch(fast), "");
    }
  }
}

TEST(DenseInferenceSamplerTest, OneTopicAlwaysGivesTopicZero) {
  TopicModel model;
  BuildTrainedState(model, {{0, 1}}, {{0, 0}}, 2, 1);
  BuildNewState(model, {{1, 1, 0}}, {{0, 0, 1}}, {1, 0}, {{0, 0, 0}});
  RandomSource draws;
  draws.Seed(1);
  SweepWith(model, draws, 5, {}, true);
  EXPECT_EQ(model.new_docs.assignments, (Rows{{0, 0, 0}}));
  EXPECT_EQ(NewCountsMismatch(model), "");
}

TEST(NewDistributionTest, ThetaAndPhiCombineTrainedAndNewCounts) {
  // Trained: V = 3, K = 2; word 2 has trained counts 1, 2; topic totals 3, 2.
  TopicModel model;
  BuildTrainedState(model, {{0, 2, 2}, {1, 2}}, {{0, 1, 1}, {0, 0}}, 3, 2);
  model.alpha = 0.5;
  model.beta = 0.1;
  // New data: word 2 in two documents (local id 0), word 0 once (local id 1), and an empty
  // document.
  BuildNewState(model, {{2, 0}, {2}, {}}, {{0, 1}, {0}, {}}, {2, 0}, {{1, 0}, {1}, {}});
  const Table<double> theta = SavedRows(model, DistributionKind::kNewTheta);
  const Table<double> phi = SavedRows(model, DistributionKind::kNewPhi);
  // One row of new counts for the word of both documents.
  EXPECT_EQ(model.new_docs.word_topic_count[0][1], 2);
  // new_theta[m][k] = (n_mk + alpha) / (K alpha + n_m), K alpha = 1.
  EXPECT_DOUBLE_EQ(theta[0][0], 1.5 / 3.0);
  EXPECT_DOUBLE_EQ(theta[1][1], 1.5 / 2.0);
  EXPECT_DOUBLE_EQ(theta[2][0], 0.5);  // an empty document: 1 / K
  EXPECT_DOUBLE_EQ(theta[2][1], 0.5);
  // new_phi[k][l] = ((n_gk + n'_lk) + beta) / (V beta + (n'_k + n_k)), V beta = 0.3, new topic
  // totals 1, 2, trained topic totals 3, 2.
  ASSERT_EQ(model.trained.topic_total, (std::vector<int32_t>{3, 2}));
  EXPECT_DOUBLE_EQ(phi[0][0], (1 + 0 + 0.1) / (0.3 + 4));
  EXPECT_DOUBLE_EQ(phi[1][0], (2 + 2 + 0.1) / (0.3 + 4));
  EXPECT_DOUBLE_EQ(phi[0][1], (1 + 1 + 0.1) / (0.3 + 4));
  EXPECT_DOUBLE_EQ(phi[1][1], (0 + 0 + 0.1) / (0.3 + 4));
}

}  // namespace
}  // namespace torvane
