// A count state without document rows, whose documents' counts come from their topics: what
// is read from the documents (theta, the likelihoods, the prior fit, a live view's topic tokens)
// and every sampler's chain must be exactly those of the same state with dense rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/learned_priors.h"
#include "engine/likelihood_model.h"
#include "engine/random.h"
#include "engine/run_snapshot.h"
#include "engine/sampler.h"
#include "modelfiles/model_files.h"
#include "support/engine_state.h"

namespace torvane {
namespace {

using testing::BuildNewState;
using testing::BuildTrainedState;
using testing::NewCountsMismatch;
using testing::RandomCorpus;
using testing::Rows;
using testing::TrainedCountsMismatch;

constexpr int32_t kWords = 30;
constexpr int32_t kLocalWords = 20;

// The same random model twice: `dense` with document rows, `rowless` without; with new
// documents over it (`rows` for those too) when `inference`.
void BuildPair(uint32_t seed, int32_t topics, bool inference, TopicModel& dense,
               TopicModel& rowless) {
  for (TopicModel* model : {&dense, &rowless}) {
    const DocumentRows rows = model == &dense ? DocumentRows::kDense : DocumentRows::kNone;
    std::mt19937 random(seed);
    Rows docs;
    Rows assigned;
    // Documents of up to 60 tokens, some empty, many longer than K.
    RandomCorpus(random, 40, 60, kWords, topics, &docs, &assigned);
    BuildTrainedState(*model, docs, assigned, kWords, topics, rows);
    model->alpha = 0.3;
    model->beta = 0.05;
    if (!inference) continue;
    Rows new_docs;
    Rows new_topics;
    RandomCorpus(random, 12, 40, kLocalWords, topics, &new_docs, &new_topics);
    std::vector<int32_t> local_to_global(kLocalWords);
    for (int32_t l = 0; l < kLocalWords; ++l) local_to_global[l] = (l * 7) % kWords;
    Rows trained_ids = new_docs;
    for (auto& doc : trained_ids) {
      for (int32_t& id : doc) id = local_to_global[id];
    }
    BuildNewState(*model, trained_ids, new_docs, local_to_global, new_topics, rows);
  }
  ASSERT_TRUE(dense.trained.has_document_rows());
  ASSERT_TRUE(rowless.trained.doc_topic_count.empty());
}

std::string Theta(const TopicModel& model, bool inference) {
  std::ostringstream out;
  if (inference) {
    WriteInferenceThetaTo(out, model);
  } else {
    WriteThetaTo(out, model);
  }
  return out.str();
}

TEST(DocumentRowsTest, WhatIsReadFromTheDocumentsIsTheSameWithoutTheirRows) {
  for (int32_t topics : {1, 7, 64}) {
    for (bool topic_alpha : {false, true}) {
      TopicModel dense;
      TopicModel rowless;
      BuildPair(static_cast<uint32_t>(topics), topics, true, dense, rowless);
      for (TopicModel* model : {&dense, &rowless}) {
        for (int32_t k = 0; topic_alpha && k < topics; ++k) {
          model->topic_alpha.push_back(0.05 + 0.1 * k);
        }
      }
      const std::string where = "K " + std::to_string(topics) + (topic_alpha ? " alpha_k" : "");
      EXPECT_EQ(Theta(rowless, false), Theta(dense, false)) << where;
      EXPECT_EQ(Theta(rowless, true), Theta(dense, true)) << where;
      ASSERT_TRUE(TrainingLogLikelihoodPerToken(dense)) << where;
      EXPECT_EQ(TrainingLogLikelihoodPerToken(rowless), TrainingLogLikelihoodPerToken(dense))
          << where;
      ASSERT_TRUE(HeldOutLogLikelihoodPerToken(dense)) << where;
      EXPECT_EQ(HeldOutLogLikelihoodPerToken(rowless), HeldOutLogLikelihoodPerToken(dense))
          << where;
      EXPECT_EQ(TakeRunSnapshot(rowless, true, 1, 3).topic_tokens,
                TakeRunSnapshot(dense, true, 1, 3).topic_tokens)
          << where;
      UpdatePriors(dense);
      UpdatePriors(rowless);
      EXPECT_EQ(rowless.topic_alpha, dense.topic_alpha) << where;
      EXPECT_EQ(rowless.beta, dense.beta) << where;
    }
  }
}

// Every sampler from the same state and seed, once with the rows and once without: the same
// topics after every sweep. The dense sampler gets rows counted for it; the sparse one builds
// its document entries from the topics, the Metropolis-Hastings one counts each document as it
// comes to it, and both take the dense weights, with rows, for priors they cannot take.
TEST(DocumentRowsTest, EverySamplerDrawsTheSameChainWithOrWithoutRows) {
  const struct {
    int32_t kind;
    int32_t threads;
    double alpha;
  } cases[] = {{kSamplerDense, 1, 0.3},  {kSamplerDense, 3, 0.3},  {kSamplerSparse, 1, 0.3},
               {kSamplerSparse, 3, 0.3}, {kSamplerSparse, 3, 0.0}, {kSamplerMh, 1, 0.3},
               {kSamplerMh, 3, 0.3},     {kSamplerMh, 1, 0.0}};
  for (const auto& c : cases) {
    for (bool inference : {false, true}) {
      for (int32_t topics : {7, 300}) {
        TopicModel dense;
        TopicModel rowless;
        BuildPair(5, topics, inference, dense, rowless);
        dense.alpha = rowless.alpha = c.alpha;
        const SamplerSettings settings = {c.kind, c.threads};
        const std::string where = "kind " + std::to_string(c.kind) + " threads " +
                                  std::to_string(c.threads) + " alpha " + std::to_string(c.alpha) +
                                  " K " + std::to_string(topics) + (inference ? " inference" : "");
        RandomSource dense_random;
        RandomSource rowless_random;
        dense_random.Seed(11);
        rowless_random.Seed(11);
        std::unique_ptr<Sampler> dense_chain;
        std::unique_ptr<Sampler> rowless_chain;
        auto make = inference ? MakeInferenceSampler : MakeEstimationSampler;
        ASSERT_EQ(make(dense, settings, dense_random, &dense_chain), 0) << where;
        ASSERT_EQ(make(rowless, settings, rowless_random, &rowless_chain), 0) << where;
        for (int32_t sweep = 0; sweep < 3; ++sweep) {
          dense_chain->Sweep();
          rowless_chain->Sweep();
          dense_chain->SyncTables();
          rowless_chain->SyncTables();
          const CountState& a = inference ? dense.new_docs : dense.trained;
          const CountState& b = inference ? rowless.new_docs : rowless.trained;
          ASSERT_EQ(b.assignments, a.assignments) << where << " sweep " << sweep;
          ASSERT_EQ(inference ? NewCountsMismatch(rowless) : TrainedCountsMismatch(rowless), "")
              << where;
          ASSERT_EQ(inference ? NewCountsMismatch(dense) : TrainedCountsMismatch(dense), "")
              << where;
        }
        const CountState& b = inference ? rowless.new_docs : rowless.trained;
        const bool no_rows = c.kind != kSamplerDense && c.alpha > 0.0;
        EXPECT_EQ(b.doc_topic_count.empty(), no_rows) << where;
        EXPECT_EQ(Theta(rowless, inference), Theta(dense, inference)) << where;
      }
    }
  }
}

}  // namespace
}  // namespace torvane
