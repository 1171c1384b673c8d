// The samplers behind -sampler and -nthreads on hand-built states: every sampler of one
// thread leaves the exact posterior of a tiny corpus where it found it, and the sparse form
// keeps every count table right over random states and priors.
#include "engine/sparse_sampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/dense_sampler.h"
#include "engine/mh_sampler.h"
#include "engine/parallel_dense.h"
#include "engine/parallel_plan.h"
#include "engine/random.h"
#include "engine/sampler.h"
#include "support/engine_state.h"

namespace torvane {
namespace {

using testing::BuildNewState;
using testing::BuildTrainedState;
using testing::NewCountsMismatch;
using testing::RandomCorpus;
using testing::Rows;
using testing::TrainedCountsMismatch;

// A tiny problem: the documents that are sampled (`docs`, word rows 0..words-1) and, for
// inference, fixed trained counts under them.
struct Problem {
  bool inference;
  Rows docs;
  int32_t words;
  int32_t topics;
  double alpha;
  double beta;
  // Inference only: the trained corpus and its topics; new word l is trained word l.
  Rows trained_docs;
  Rows trained_topics;
  // alpha_k of every topic; empty when alpha is the same for all.
  std::vector<double> topic_alpha = {};
};

int32_t TokenCount(const Rows& docs) {
  int32_t tokens = 0;
  for (const auto& doc : docs) tokens += static_cast<int32_t>(doc.size());
  return tokens;
}

// The topics of every sampled token as the digits of `state` in base K.
Rows TopicsOfState(const Problem& problem, int64_t state) {
  Rows topics(problem.docs.size());
  for (size_t m = 0; m < problem.docs.size(); ++m) {
    for (size_t n = 0; n < problem.docs[m].size(); ++n) {
      topics[m].push_back(static_cast<int32_t>(state % problem.topics));
      state /= problem.topics;
    }
  }
  return topics;
}

int64_t StateOfTopics(const Problem& problem, const Rows& topics) {
  int64_t state = 0;
  for (size_t m = problem.docs.size(); m-- > 0;) {
    for (size_t n = problem.docs[m].size(); n-- > 0;) state = state * problem.topics + topics[m][n];
  }
  return state;
}

// log p(w, z) up to a constant of z: the word counts (trained plus sampled) and the sampled
// documents' counts through the Dirichlet-multinomial integrals.
double LogJoint(const Problem& problem, const Rows& topics) {
  const int32_t k_count = problem.topics;
  std::vector<double> word(static_cast<size_t>(problem.words * k_count), 0.0);
  std::vector<double> total(static_cast<size_t>(k_count), 0.0);
  for (size_t m = 0; m < problem.trained_docs.size(); ++m) {
    for (size_t n = 0; n < problem.trained_docs[m].size(); ++n) {
      word[problem.trained_docs[m][n] * k_count + problem.trained_topics[m][n]] += 1;
      total[problem.trained_topics[m][n]] += 1;
    }
  }
  double log_p = 0.0;
  for (size_t m = 0; m < problem.docs.size(); ++m) {
    std::vector<double> doc(static_cast<size_t>(k_count), 0.0);
    for (size_t n = 0; n < problem.docs[m].size(); ++n) {
      word[problem.docs[m][n] * k_count + topics[m][n]] += 1;
      total[topics[m][n]] += 1;
      doc[topics[m][n]] += 1;
    }
    for (size_t k = 0; k < doc.size(); ++k) {
      log_p += std::lgamma(doc[k] +
                           (problem.topic_alpha.empty() ? problem.alpha : problem.topic_alpha[k]));
    }
  }
  for (double count : word) log_p += std::lgamma(count + problem.beta);
  for (double count : total) log_p -= std::lgamma(count + problem.words * problem.beta);
  return log_p;
}

// The model in state `topics`, counts and all.
void BuildState(const Problem& problem, const Rows& topics, TopicModel& model) {
  if (!problem.inference) {
    BuildTrainedState(model, problem.docs, topics, problem.words, problem.topics);
  } else {
    BuildTrainedState(model, problem.trained_docs, problem.trained_topics, problem.words,
                      problem.topics);
    std::vector<int32_t> identity(static_cast<size_t>(problem.words));
    for (int32_t w = 0; w < problem.words; ++w) identity[w] = w;
    BuildNewState(model, problem.docs, problem.docs, identity, topics);
  }
  model.alpha = problem.alpha;
  model.topic_alpha = problem.topic_alpha;
  model.beta = problem.beta;
}

const Rows& SampledTopics(const Problem& problem, const TopicModel& model) {
  return problem.inference ? model.new_docs.assignments : model.trained.assignments;
}

internal::SamplerTables Tables(const Problem& problem, TopicModel& model) {
  return problem.inference ? internal::InferenceTables(model) : internal::EstimationTables(model);
}

using SweepOnce = std::function<void(const Problem&, TopicModel&, RandomSource&)>;

void DenseSweep(const Problem& problem, TopicModel& model, RandomSource& random) {
  internal::DenseSampler sampler(Tables(problem, model), random);
  sampler.Sweep();
  sampler.SyncTables();
}

void Dense53Sweep(const Problem& problem, TopicModel& model, RandomSource& random) {
  internal::DenseBlockSampler sampler(Tables(problem, model), 1, true, random);
  sampler.Sweep();
}

void DenseStreamSweep(const Problem& problem, TopicModel& model, RandomSource& random) {
  internal::DenseBlockSampler sampler(Tables(problem, model), 1, false, random);
  sampler.Sweep();
}

void SparseSweep(const Problem& problem, TopicModel& model, RandomSource& random) {
  internal::SparseSampler sampler(Tables(problem, model), 1, random, false,
                                  internal::SparseOrder::kByDocument);
  sampler.Sweep();
  sampler.SyncTables();
}

// Slices of one document entry: every document is a slice of its own.
void SparseByWordSweep(const Problem& problem, TopicModel& model, RandomSource& random) {
  internal::SparseSampler sampler(Tables(problem, model), 1, random, false,
                                  internal::SparseOrder::kByWord, 1);
  sampler.Sweep();
  sampler.SyncTables();
}

void MhSweep(const Problem& problem, TopicModel& model, RandomSource& random) {
  internal::MhSampler sampler(Tables(problem, model), 1, random, problem.topic_alpha);
  sampler.Sweep();
  sampler.SyncTables();
}

// Upper 1e-6 point of chi-square with `df` degrees of freedom (Wilson-Hilferty).
double ChiSquareLimit(int32_t df) {
  const double z = 4.753;
  const double a = 2.0 / (9.0 * df);
  return df * std::pow(1.0 - a + z * std::sqrt(a), 3.0);
}

// A sweep that starts in a draw from the exact posterior must end in one: `samples` such pairs
// (each from a fresh exact draw) against the posterior by chi-square, bins of fewer than 5
// expected visits pooled. Returns the failure text, empty on a pass.
std::string StationarityFailure(const Problem& problem, const SweepOnce& sweep, int32_t samples,
                                uint64_t seed) {
  const int32_t tokens = TokenCount(problem.docs);
  int64_t states = 1;
  for (int32_t t = 0; t < tokens; ++t) states *= problem.topics;
  std::vector<double> posterior(static_cast<size_t>(states));
  double most = -std::numeric_limits<double>::infinity();
  for (int64_t s = 0; s < states; ++s) {
    posterior[s] = LogJoint(problem, TopicsOfState(problem, s));
    most = std::max(most, posterior[s]);
  }
  double sum = 0.0;
  for (double& p : posterior) sum += (p = std::exp(p - most));
  std::vector<double> cumulative(posterior.size());
  double running = 0.0;
  for (size_t s = 0; s < posterior.size(); ++s) cumulative[s] = (running += posterior[s] /= sum);

  std::mt19937_64 exact(seed);
  RandomSource draws;
  draws.Seed(static_cast<uint32_t>(seed));
  std::vector<int64_t> visits(static_cast<size_t>(states), 0);
  for (int32_t i = 0; i < samples; ++i) {
    const double u = static_cast<double>(exact() >> 11) * 0x1.0p-53 * running;
    const int64_t start =
        std::upper_bound(cumulative.begin(), cumulative.end() - 1, u) - cumulative.begin();
    TopicModel model;
    BuildState(problem, TopicsOfState(problem, start), model);
    sweep(problem, model, draws);
    const std::string mismatch =
        problem.inference ? NewCountsMismatch(model) : TrainedCountsMismatch(model);
    if (!mismatch.empty()) return "counts after a sweep: " + mismatch;
    ++visits[StateOfTopics(problem, SampledTopics(problem, model))];
  }

  double chi_square = 0.0;
  double pooled_expected = 0.0;
  double pooled_seen = 0.0;
  int32_t bins = 0;
  for (int64_t s = 0; s < states; ++s) {
    const double expected = posterior[s] * samples;
    if (expected < 5.0) {
      pooled_expected += expected;
      pooled_seen += static_cast<double>(visits[s]);
      continue;
    }
    const double gap = static_cast<double>(visits[s]) - expected;
    chi_square += gap * gap / expected;
    ++bins;
  }
  if (pooled_expected > 0.0) {
    const double gap = pooled_seen - pooled_expected;
    chi_square += gap * gap / pooled_expected;
    ++bins;
  }
  const double limit = ChiSquareLimit(bins - 1);
  if (chi_square <= limit) return "";
  return "chi-square " + std::to_string(chi_square) + " over " + std::to_string(bins) +
         " bins, limit " + std::to_string(limit);
}

const Problem kTraining = {false, {{0, 1, 0}, {2, 1, 2}}, 3, 3, 0.4, 0.3, {}, {}};
// Word 1 of the trained corpus leans to topic 1, word 2 to topic 2.
const Problem kInference = {true,
                            {{0, 1}, {2, 2, 0}},
                            3,
                            3,
                            0.7,
                            0.2,
                            {{0, 0, 1, 1}, {1, 2, 2}},
                            {{0, 0, 1, 1}, {1, 2, 2}}};

TEST(SamplerStationarityTest, EverySamplerKeepsTheExactPosteriorOfATinyCorpus) {
  const struct {
    const char* name;
    SweepOnce sweep;
  } samplers[] = {{"dense, 15-bit draws", DenseSweep},
                  {"dense weights, 53-bit draws", Dense53Sweep},
                  {"dense kernel, 15-bit draws of a part's stream", DenseStreamSweep},
                  {"sparse by document", SparseSweep},
                  {"sparse by word", SparseByWordSweep},
                  {"Metropolis-Hastings", MhSweep}};
  for (const Problem* problem : {&kTraining, &kInference}) {
    for (const auto& sampler : samplers) {
      EXPECT_EQ(StationarityFailure(*problem, sampler.sweep, 60000, 17), "")
          << sampler.name << (problem->inference ? ", inference" : ", estimation");
    }
  }
}

// A prior of its own for every topic, far apart, in every bucket of every sampler.
TEST(SamplerStationarityTest, EverySamplerKeepsTheExactPosteriorUnderAPerTopicPrior) {
  const struct {
    const char* name;
    SweepOnce sweep;
  } samplers[] = {{"dense, 15-bit draws", DenseSweep},
                  {"dense weights, 53-bit draws", Dense53Sweep},
                  {"dense kernel, 15-bit draws of a part's stream", DenseStreamSweep},
                  {"sparse by document", SparseSweep},
                  {"sparse by word", SparseByWordSweep}};
  Problem training = kTraining;
  training.topic_alpha = {0.05, 0.6, 2.5};
  Problem inference = kInference;
  inference.topic_alpha = {1.8, 0.1, 0.4};
  for (const Problem* problem : {&training, &inference}) {
    for (const auto& sampler : samplers) {
      EXPECT_EQ(StationarityFailure(*problem, sampler.sweep, 30000, 23), "")
          << sampler.name << (problem->inference ? ", inference" : ", estimation");
    }
  }
  // The power to see a sampler that takes the common prior instead: the posterior under the
  // mean prior is another one.
  Problem mean = training;
  const SweepOnce common = [](const Problem& problem, TopicModel& model, RandomSource& random) {
    model.alpha = (0.05 + 0.6 + 2.5) / 3;
    model.topic_alpha.clear();
    SparseSweep(problem, model, random);
  };
  EXPECT_NE(StationarityFailure(mean, common, 30000, 23), "");
}

// The test has the power to see a sampler that is off: one that forgets to take the token out
// of its own counts before weighing it.
TEST(SamplerStationarityTest, ASamplerThatCountsTheTokenItselfFails) {
  const SweepOnce biased = [](const Problem&, TopicModel& model, RandomSource& random) {
    std::vector<double> p(static_cast<size_t>(model.ntopics));
    for (size_t m = 0; m < model.trained.assignments.size(); ++m) {
      for (size_t n = 0; n < model.trained.assignments[m].size(); ++n) {
        const int32_t t = model.trained.assignments[m][n];
        const int32_t w = model.train_corpus->docs[m]->words[n];
        // Counted twice for the weights, taken out once by the sampler.
        ++model.trained.word_topic_count[w][t];
        ++model.trained.doc_topic_count[m][t];
        ++model.trained.topic_total[t];
        ++model.trained.doc_total[m];
        const int32_t k = testing::LiteralSampleToken(model, static_cast<int32_t>(m),
                                                      static_cast<int32_t>(n), random, p);
        --model.trained.word_topic_count[w][t];
        --model.trained.doc_topic_count[m][t];
        --model.trained.topic_total[t];
        --model.trained.doc_total[m];
        model.trained.assignments[m][n] = k;
      }
    }
  };
  EXPECT_NE(StationarityFailure(kTraining, biased, 60000, 17), "");
}

// The same power against the Metropolis-Hastings steps: a word step that takes its proposal
// for a symmetric one must fail, while the exact ratio passes with alpha_k per topic.
TEST(SamplerStationarityTest, MetropolisHastingsNeedsItsProposalInTheRatio) {
  const SweepOnce broken = [](const Problem& problem, TopicModel& model, RandomSource& random) {
    internal::MhSampler sampler(Tables(problem, model), 1, random, {},
                                internal::MhRatio::kWithoutProposal);
    sampler.Sweep();
    sampler.SyncTables();
  };
  EXPECT_NE(StationarityFailure(kTraining, broken, 20000, 17), "");
  // Two cycles a token: from the second on, the token's own word step must see it under the
  // topic the first cycle gave it.
  const SweepOnce two_cycles = [](const Problem& problem, TopicModel& model, RandomSource& random) {
    internal::MhSampler sampler(Tables(problem, model), 1, random, {}, internal::MhRatio::kExact,
                                2);
    sampler.Sweep();
    sampler.SyncTables();
  };
  EXPECT_EQ(StationarityFailure(kTraining, two_cycles, 120000, 29), "");
  // Topics whose alpha_k lie apart, so the document step draws from its own table of alpha.
  for (Problem problem : {kTraining, kInference}) {
    problem.topic_alpha = {0.2, 0.8, 1.4};
    EXPECT_EQ(StationarityFailure(problem, MhSweep, 30000, 23), "")
        << (problem.inference ? "inference" : "estimation");
  }
}

struct Priors {
  double alpha;
  double beta;
};

// Both orders, with one part and with several; the by-word order in slices of a few
// documents, so a word is visited in several runs of a block.
constexpr struct {
  int32_t parts;
  internal::SparseOrder order;
} kPartsAndOrders[] = {{1, internal::SparseOrder::kByDocument},
                       {3, internal::SparseOrder::kByDocument},
                       {1, internal::SparseOrder::kByWord},
                       {3, internal::SparseOrder::kByWord}};
constexpr int64_t kSmallSlices = 256;

// The sparse form against a recount after every sweep, over random states, with one and with
// several parts; priors that allow no bucket split take the dense weights and must still keep
// every count and topic in range.
TEST(SparseSamplerTest, SweepsKeepEveryTableEqualToARecount) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Priors priors[] = {{0.5, 0.1}, {50.0, 0.01}, {1e-300, 1e-300}, {0.0, 0.1},
                           {0.1, 0.0}, {-0.5, 0.1},  {nan, 0.1}};
  std::mt19937 random(5);
  for (int32_t topics : {1, 2, 7, 64, 300}) {
    for (const Priors& prior : priors) {
      for (const auto& [parts, order] : kPartsAndOrders) {
        Rows docs;
        Rows assigned;
        RandomCorpus(random, 25, 40, 30, topics, &docs, &assigned);
        TopicModel model;
        BuildTrainedState(model, docs, assigned, 30, topics);
        model.alpha = prior.alpha;
        model.beta = prior.beta;
        internal::SamplerTables tables = internal::EstimationTables(model);
        RandomSource draws;
        draws.Seed(9);
        if (internal::SparsePriorsUsable(tables)) {
          internal::SparseSampler chain(std::move(tables), parts, draws, false, order,
                                        kSmallSlices);
          for (int32_t sweep = 0; sweep < 4; ++sweep) {
            chain.Sweep();
            chain.SyncTables();
            ASSERT_EQ(TrainedCountsMismatch(model), "")
                << "K " << topics << " alpha " << prior.alpha << " parts " << parts << " order "
                << static_cast<int>(order);
          }
        } else {
          internal::DenseBlockSampler chain(std::move(tables), parts, parts == 1, draws);
          for (int32_t sweep = 0; sweep < 4; ++sweep) chain.Sweep();
          chain.SyncTables();
          ASSERT_EQ(TrainedCountsMismatch(model), "")
              << "K " << topics << " alpha " << prior.alpha << " parts " << parts;
        }
      }
    }
  }
}

// The word lists take 32 bits a pair where the counts fit and 64 otherwise; the width must
// never change a draw, nor the tables it leaves (topic counts that need every low bit, with
// one and with several parts, estimation and inference).
TEST(SparseSamplerTest, NarrowAndWidePairsGiveTheSameChain) {
  std::mt19937 random(12);
  for (int32_t topics : {2, 33, 256}) {
    for (const auto& [parts, order] : kPartsAndOrders) {
      for (bool inference : {false, true}) {
        Rows docs;
        Rows assigned;
        RandomCorpus(random, 20, 40, 25, topics, &docs, &assigned);
        Rows new_docs;
        Rows new_topics;
        Rows trained_ids;
        std::vector<int32_t> local_to_global(25);
        if (inference) {
          RandomCorpus(random, 8, 30, 25, topics, &new_docs, &new_topics);
          for (int32_t l = 0; l < 25; ++l) local_to_global[l] = (l * 3) % 25;
          trained_ids = new_docs;
          for (auto& doc : trained_ids) {
            for (int32_t& id : doc) id = local_to_global[id];
          }
        }
        TopicModel narrow;
        TopicModel wide;
        for (TopicModel* model : {&narrow, &wide}) {
          BuildTrainedState(*model, docs, assigned, 25, topics);
          if (inference) BuildNewState(*model, trained_ids, new_docs, local_to_global, new_topics);
        }
        auto tables = [&](TopicModel& model) {
          return inference ? internal::InferenceTables(model) : internal::EstimationTables(model);
        };
        RandomSource narrow_draws;
        RandomSource wide_draws;
        internal::SparseSampler narrow_chain(tables(narrow), parts, narrow_draws, false, order,
                                             kSmallSlices);
        internal::SparseSampler wide_chain(tables(wide), parts, wide_draws, true, order,
                                           kSmallSlices);
        for (int32_t sweep = 0; sweep < 4; ++sweep) {
          narrow_draws.Seed(30 + sweep);
          narrow_chain.Sweep();
          wide_draws.Seed(30 + sweep);
          wide_chain.Sweep();
        }
        narrow_chain.SyncTables();
        wide_chain.SyncTables();
        const std::string where =
            "K " + std::to_string(topics) + " parts " + std::to_string(parts) + " order " +
            std::to_string(static_cast<int>(order)) + (inference ? " inference" : "");
        if (inference) {
          EXPECT_EQ(NewCountsMismatch(wide), "") << where;
          EXPECT_EQ(narrow.new_docs.assignments, wide.new_docs.assignments) << where;
        } else {
          EXPECT_EQ(TrainedCountsMismatch(wide), "") << where;
          EXPECT_EQ(narrow.trained.assignments, wide.trained.assignments) << where;
        }
      }
    }
  }
}

// Inference: the new tables follow the new topics and the trained ones never move, also when
// the new words' rows are far from the trained ones (a local id maps to another trained id).
TEST(SparseSamplerTest, InferenceKeepsTheNewTablesRightAndTheTrainedOnesFixed) {
  std::mt19937 random(8);
  for (int32_t topics : {1, 5, 40}) {
    for (const auto& [parts, order] : {std::pair{1, internal::SparseOrder::kByDocument},
                                       std::pair{4, internal::SparseOrder::kByDocument},
                                       std::pair{1, internal::SparseOrder::kByWord},
                                       std::pair{4, internal::SparseOrder::kByWord}}) {
      Rows docs;
      Rows assigned;
      RandomCorpus(random, 12, 30, 20, topics, &docs, &assigned);
      TopicModel model;
      BuildTrainedState(model, docs, assigned, 20, topics);
      Rows new_docs;
      Rows new_topics;
      RandomCorpus(random, 9, 25, 20, topics, &new_docs, &new_topics);
      // Local id l is trained word (l * 7) mod 20: every word is in the map.
      std::vector<int32_t> local_to_global(20);
      for (int32_t l = 0; l < 20; ++l) local_to_global[l] = (l * 7) % 20;
      Rows trained_ids = new_docs;
      for (auto& doc : trained_ids) {
        for (int32_t& id : doc) id = local_to_global[id];
      }
      BuildNewState(model, trained_ids, new_docs, local_to_global, new_topics);
      const Table<int32_t> trained_before = model.trained.word_topic_count;
      const std::vector<int32_t> totals_before = model.trained.topic_total;
      RandomSource draws;
      draws.Seed(4);
      internal::SparseSampler chain(internal::InferenceTables(model), parts, draws, false, order,
                                    kSmallSlices);
      for (int32_t sweep = 0; sweep < 5; ++sweep) {
        chain.Sweep();
        chain.SyncTables();
        ASSERT_EQ(NewCountsMismatch(model), "")
            << "K " << topics << " parts " << parts << " order " << static_cast<int>(order);
      }
      EXPECT_EQ(TrainedCountsMismatch(model), "");
      EXPECT_EQ(model.trained.topic_total, totals_before);
      for (int32_t w = 0; w < 20; ++w) {
        for (int32_t k = 0; k < topics; ++k) {
          ASSERT_EQ(model.trained.word_topic_count[w][k], trained_before[w][k]);
        }
      }
    }
  }
}

}  // namespace
}  // namespace torvane
