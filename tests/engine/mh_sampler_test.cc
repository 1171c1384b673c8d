// The Metropolis-Hastings sampler on hand-built states: after every sweep its tables are those
// its topics give, with one part and with several, for estimation and for inference (whose
// trained tables never move). Its exactness is checked beside the other samplers'.
#include "engine/mh_sampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/parallel_plan.h"
#include "engine/random.h"
#include "engine/sampler_tables.h"
#include "support/engine_state.h"

namespace torvane {
namespace {

using testing::BuildNewState;
using testing::BuildTrainedState;
using testing::NewCountsMismatch;
using testing::RandomCorpus;
using testing::Rows;
using testing::TrainedCountsMismatch;

// A trained state of 25 documents over 30 words and, with new_docs above 0, that many new
// documents of up to new_length tokens over 20 local words (local id l is trained word
// (l * 7) mod 30).
void BuildSmallModel(std::mt19937& random, int32_t topics, int32_t new_docs, int32_t new_length,
                     TopicModel* model) {
  Rows docs;
  Rows assigned;
  RandomCorpus(random, 25, 40, 30, topics, &docs, &assigned);
  BuildTrainedState(*model, docs, assigned, 30, topics);
  model->alpha = 0.3;
  model->beta = 0.05;
  if (new_docs == 0) return;
  Rows new_words;
  Rows new_topics;
  RandomCorpus(random, new_docs, new_length, 20, topics, &new_words, &new_topics);
  std::vector<int32_t> local_to_global(20);
  for (int32_t l = 0; l < 20; ++l) local_to_global[l] = (l * 7) % 30;
  Rows trained_ids = new_words;
  for (auto& doc : trained_ids) {
    for (int32_t& id : doc) id = local_to_global[id];
  }
  BuildNewState(*model, trained_ids, new_words, local_to_global, new_topics);
}

TEST(MhSamplerTest, SweepsKeepEveryTableEqualToARecount) {
  std::mt19937 random(6);
  // 70,000 topics: the word-ordered copy of the topics in 32 bits instead of 16.
  for (int32_t topics : {1, 2, 7, 64, 300, 70000}) {
    for (int32_t parts : {1, 3, 7}) {
      for (bool inference : {false, true}) {
        for (bool topic_alpha : {false, true}) {
          if (topics == 70000 && topic_alpha) continue;
          TopicModel model;
          BuildSmallModel(random, topics, inference ? 9 : 0, 25, &model);
          const Table<int32_t> trained_before = model.trained.word_topic_count;
          const std::vector<int32_t> totals_before = model.trained.topic_total;
          std::vector<double> alpha;
          for (int32_t k = 0; topic_alpha && k < topics; ++k) alpha.push_back(0.1 + 0.01 * k);
          RandomSource draws;
          draws.Seed(9);
          internal::MhSampler sampler(
              inference ? internal::InferenceTables(model) : internal::EstimationTables(model),
              parts, draws, alpha);
          const std::string where = "K " + std::to_string(topics) + " parts " +
                                    std::to_string(parts) + (inference ? " inference" : "") +
                                    (topic_alpha ? " alpha_k" : "");
          for (int32_t sweep = 0; sweep < 4; ++sweep) {
            sampler.Sweep();
            sampler.SyncTables();
            ASSERT_EQ(inference ? NewCountsMismatch(model) : TrainedCountsMismatch(model), "")
                << where;
            // Each token writes its new topic into its own entry of its word's copy.
            ASSERT_TRUE(sampler.CopiesMatchTopics()) << where;
          }
          if (inference) {
            EXPECT_EQ(TrainedCountsMismatch(model), "") << where;
            EXPECT_EQ(model.trained.topic_total, totals_before) << where;
            for (int32_t w = 0; w < 30; ++w) {
              for (int32_t k = 0; k < topics; ++k) {
                ASSERT_EQ(model.trained.word_topic_count[w][k], trained_before[w][k]) << where;
              }
            }
          }
        }
      }
    }
  }
}

// The topics of word row `word`'s tokens in the order a sweep reaches them: its group g is taken
// by shards g, g + 1, ... in turn, each shard's documents and tokens in order.
std::vector<int32_t> TopicsInSweepOrder(const internal::SamplerTables& tables,
                                        const internal::BlockPlan& plan, int32_t word) {
  const int32_t parts = plan.parts;
  const int32_t group = parts > 1 ? plan.group_of_word[static_cast<size_t>(word)] : 0;
  std::vector<int32_t> topics;
  for (int32_t r = 0; r < parts; ++r) {
    const size_t shard = static_cast<size_t>((group + r) % parts);
    for (int32_t m = plan.shard_begin[shard]; m < plan.shard_begin[shard + 1]; ++m) {
      const size_t at = static_cast<size_t>(m);
      for (int32_t n = 0; n < tables.lengths[at]; ++n) {
        if (tables.words[at][n] == word) topics.push_back(tables.topics[at][n]);
      }
    }
  }
  return topics;
}

// A token finds its entry in its word's copy by the word's cursor alone, so the copy must stay in
// the order the sweep reaches the word's tokens: entry i holds the topic of the i-th token
// reached, before any sweep and after every one. (A cursor out of step within a word, a token
// writing its neighbour's entry, keeps the same topics in the copy in another order.)
TEST(MhSamplerTest, EveryWordsCopyHoldsItsTokensTopicsInTheOrderTheSweepReachesThem) {
  std::mt19937 random(31);
  // 70,000 topics: the copy in 32 bits instead of 16.
  for (int32_t topics : {7, 70000}) {
    for (int32_t threads : {1, 3, 7}) {
      for (bool inference : {false, true}) {
        TopicModel model;
        BuildSmallModel(random, topics, inference ? 12 : 0, 30, &model);
        const internal::SamplerTables tables =
            inference ? internal::InferenceTables(model) : internal::EstimationTables(model);
        const internal::BlockPlan plan =
            internal::MakeBlockPlan(tables, internal::BlocksForThreads(threads), false);
        RandomSource draws;
        draws.Seed(5);
        internal::MhSampler sampler(tables, threads, draws);
        for (int32_t sweep = 0; sweep <= 3; ++sweep) {
          if (sweep > 0) sampler.Sweep();
          for (int32_t w = 0; w < tables.word_count(); ++w) {
            ASSERT_EQ(sampler.CopyOfWord(w), TopicsInSweepOrder(tables, plan, w))
                << "K " << topics << " threads " << threads << (inference ? " inference" : "")
                << " sweep " << sweep << " word " << w;
          }
        }
      }
    }
  }
}

// With several parts a block's tokens hold their places in the documents and their words'
// indexes in the group in 16 bits, and in 32 once a document or a group outgrows them: both
// widths, at the edge and past it, must keep the tables and the copy right.
TEST(MhSamplerTest, LongDocumentsAndWideWordGroupsKeepEveryTableEqualToARecount) {
  const struct {
    int32_t long_length;  // one document of this many tokens over 50 words, beside short ones
    int32_t words;        // else every one of this many words twice, in 300 documents
    int32_t parts;
  } cases[] = {{65536, 0, 2}, {65537, 0, 2}, {70000, 0, 3}, {0, 131072, 2}, {0, 140000, 2}};
  std::mt19937 random(14);
  constexpr int32_t kTopics = 5;
  for (const auto& c : cases) {
    Rows docs;
    int32_t words = c.words;
    if (c.long_length > 0) {
      words = 50;
      std::uniform_int_distribution<int32_t> word(0, words - 1);
      for (int32_t length : {c.long_length, 3, 200, 1}) {
        docs.emplace_back();
        for (int32_t n = 0; n < length; ++n) docs.back().push_back(word(random));
      }
    } else {
      std::vector<int32_t> tokens;
      for (int32_t w = 0; w < words; ++w) tokens.insert(tokens.end(), {w, w});
      std::shuffle(tokens.begin(), tokens.end(), random);
      const size_t per_doc = tokens.size() / 300;
      for (size_t first = 0; first < tokens.size(); first += per_doc) {
        docs.emplace_back(
            tokens.begin() + static_cast<std::ptrdiff_t>(first),
            tokens.begin() + static_cast<std::ptrdiff_t>(std::min(first + per_doc, tokens.size())));
      }
    }
    Rows assigned = docs;
    std::uniform_int_distribution<int32_t> topic(0, kTopics - 1);
    for (auto& doc : assigned) {
      for (int32_t& k : doc) k = topic(random);
    }
    TopicModel model;
    BuildTrainedState(model, docs, assigned, words, kTopics);
    model.alpha = 0.3;
    model.beta = 0.05;
    RandomSource draws;
    draws.Seed(3);
    internal::MhSampler sampler(internal::EstimationTables(model), c.parts, draws);
    const std::string where = "long document " + std::to_string(c.long_length) + " words " +
                              std::to_string(words) + " parts " + std::to_string(c.parts);
    for (int32_t sweep = 0; sweep < 2; ++sweep) {
      sampler.Sweep();
      sampler.SyncTables();
      ASSERT_EQ(TrainedCountsMismatch(model), "") << where;
      ASSERT_TRUE(sampler.CopiesMatchTopics()) << where;
    }
  }
}

// The proposals need every alpha_k above 0; otherwise the factory takes the dense weights.
TEST(MhSamplerTest, PriorsAreUsableOnlyWhenEveryTopicsAlphaIsAboveZero) {
  Rows docs;
  Rows assigned;
  std::mt19937 random(2);
  RandomCorpus(random, 4, 10, 6, 3, &docs, &assigned);
  TopicModel model;
  BuildTrainedState(model, docs, assigned, 6, 3);
  model.alpha = 0.5;
  model.beta = 0.1;
  internal::SamplerTables tables = internal::EstimationTables(model);
  EXPECT_TRUE(internal::MhPriorsUsable(tables));
  const std::vector<double> good = {0.1, 0.2, 0.3};
  const std::vector<double> zero = {0.1, 0.0, 0.3};
  const std::vector<double> huge = {0.1, 1e308, 1e308};
  tables.topic_alpha = good.data();
  EXPECT_TRUE(internal::MhPriorsUsable(tables));
  tables.topic_alpha = zero.data();
  EXPECT_FALSE(internal::MhPriorsUsable(tables));
  tables.topic_alpha = huge.data();
  EXPECT_FALSE(internal::MhPriorsUsable(tables));
  tables.topic_alpha = nullptr;
  tables.beta = 0.0;
  EXPECT_FALSE(internal::MhPriorsUsable(tables));
}

}  // namespace
}  // namespace torvane
