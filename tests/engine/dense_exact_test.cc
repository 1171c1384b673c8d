// The fast dense draw against the draw written out step by step: the same topic for the same
// number of the generator, except where the scaled draw lies within rounding of a running sum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/dense_kernel.h"
#include "engine/random.h"
#include "engine/sampler.h"
#include "support/engine_state.h"
#include "support/test_support.h"
#include "util/output.h"

namespace torvane {
namespace {

using internal::DenseDraw;
using internal::DenseDrawPlain;
using internal::DenseRows;
using internal::DenseTerms;
using testing::ReadFile;
using testing::ScratchDir;
using testing::WriteFile;

// One token's state: the rows its weights read, the token already taken out.
struct TokenState {
  std::vector<int32_t> word;
  std::vector<int32_t> fresh;  // inference only: the local word's new counts
  std::vector<int32_t> doc;
  std::vector<int32_t> total;  // estimation: n_k; inference: the trained n_k
  std::vector<int32_t> new_total;
  int32_t doc_length = 0;
};

// The weights exactly as written: ((n_wk [+ n'_wk]) + beta) / (n_k [+ n'_k] + V beta) *
// (n_mk + alpha) / (n_m + K alpha), then running sums.
std::vector<double> LiteralSums(const TokenState& s, bool inference, double alpha, double beta,
                                int32_t words) {
  const int32_t topics = static_cast<int32_t>(s.doc.size());
  const double v_beta = words * beta;
  const double k_alpha = topics * alpha;
  std::vector<double> p(static_cast<size_t>(topics));
  for (int32_t k = 0; k < topics; ++k) {
    const double word = inference ? static_cast<double>(s.word[k]) + s.fresh[k] : s.word[k];
    const double total = inference ? static_cast<double>(s.new_total[k]) + s.total[k] : s.total[k];
    p[k] = ((word + beta) / (total + v_beta)) * (s.doc[k] + alpha) / (s.doc_length + k_alpha);
  }
  for (int32_t k = 1; k < topics; ++k) p[k] = p[k - 1] + p[k];
  return p;
}

int32_t LiteralScan(const std::vector<double>& sums, double u) {
  int32_t k = 0;
  while (k < static_cast<int32_t>(sums.size()) && !(u < sums[k])) ++k;
  return k;
}

bool NearABoundary(const std::vector<double>& sums, double u) {
  for (double s : sums) {
    if (std::fabs(u - s) <= 1e-9 * sums.back()) return true;
  }
  return false;
}

enum class Profile { kZero, kSparse, kDense, kHuge };

// Counts of one profile; the totals always cover the word's counts, as in a real state.
TokenState RandomToken(std::mt19937& random, int32_t topics, Profile profile, bool inference) {
  const int32_t doc_limit = 2000000000 / topics;  // the document's counts sum to its length
  auto count = [&](int32_t limit) -> int32_t {
    switch (profile) {
      case Profile::kZero:
        return 0;
      case Profile::kSparse:
        return random() % 10 == 0 ? static_cast<int32_t>(random() % 5) : 0;
      case Profile::kDense:
        return static_cast<int32_t>(random() % 1000);
      case Profile::kHuge:
        return static_cast<int32_t>(random() % static_cast<uint32_t>(limit));
    }
    return 0;
  };
  TokenState s;
  for (int32_t k = 0; k < topics; ++k) {
    s.word.push_back(count(1000000000));
    s.fresh.push_back(inference ? count(500000000) : 0);
    s.doc.push_back(count(doc_limit));
    s.total.push_back(s.word.back() + count(1000000000));
    s.new_total.push_back(s.fresh.back() + (inference ? count(500000000) : 0));
    s.doc_length += s.doc.back();
  }
  return s;
}

struct Priors {
  double alpha;
  double beta;
};

// Priors the option parser and the parameter file can hand over, with the edges of the range
// the dense kernel takes and the values just outside it.
const Priors kPriors[] = {
    {0.5, 0.1},    {50.0 / 1500, 0.01}, {2.5, 0.01}, {1e-60, 1e-60}, {1e60, 1e60},
    {1e-60, 1e60}, {1e60, 1e-60},       {1e6, 1e6},  {1e-5, 3.0},    {1e-61, 0.1},
    {0.1, 1e61},   {0.0, 0.1},          {0.1, 0.0},  {0.0, 0.0},     {1e-300, 1e-300},
};

TEST(DenseDrawTest, PicksTheLiteralTopicExceptWithinRoundingOfABoundary) {
  std::mt19937 random(20250101);
  int64_t draws = 0;
  int64_t boundary = 0;
  int64_t dense_states = 0;
  const int32_t kTopics[] = {1,  2,  3,  4,   5,   7,   8,   15,   16,   17,  20,
                             63, 64, 65, 100, 255, 256, 257, 1000, 1023, 1500};
  for (int32_t topics : kTopics) {
    for (const Priors& priors : kPriors) {
      const int32_t words = 1 + static_cast<int32_t>(random() % 70000);
      const double v_beta = words * priors.beta;
      if (!internal::DensePriorsUsable(priors.alpha, priors.beta, v_beta)) continue;
      for (Profile profile : {Profile::kZero, Profile::kSparse, Profile::kDense, Profile::kHuge}) {
        for (bool inference : {false, true}) {
          const TokenState s = RandomToken(random, topics, profile, inference);
          std::vector<double> reciprocals(static_cast<size_t>(topics));
          for (int32_t k = 0; k < topics; ++k) {
            reciprocals[k] = inference
                                 ? internal::TopicReciprocal(s.total[k], s.new_total[k], v_beta)
                                 : internal::TopicReciprocal(s.total[k], v_beta);
          }
          const DenseRows rows = {s.word.data(), inference ? s.fresh.data() : nullptr, s.doc.data(),
                                  reciprocals.data()};
          const DenseTerms terms = internal::MakeDenseTerms(priors.alpha, priors.beta, topics);
          const std::vector<double> sums =
              LiteralSums(s, inference, priors.alpha, priors.beta, words);
          ++dense_states;
          // Every draw for small K; a spread of them, both ends included, for large K.
          const int32_t step = topics <= 64 ? 5 : 61;
          for (int32_t r = 0; r < kRandomRange; r += (r == 0 ? 1 : step)) {
            const double u = (r * kRandomScale) * sums.back();
            const int32_t expected = LiteralScan(sums, u);
            ASSERT_LT(expected, topics);
            for (int32_t got : {DenseDraw(rows, terms, r), DenseDrawPlain(rows, terms, r)}) {
              ++draws;
              if (got == expected) continue;
              ASSERT_TRUE(NearABoundary(sums, u))
                  << "K " << topics << " alpha " << priors.alpha << " beta " << priors.beta
                  << " profile " << static_cast<int>(profile) << " r " << r << ": " << got
                  << " instead of " << expected;
              ++boundary;
            }
          }
        }
      }
    }
  }
  std::printf("%lld draws, %lld within rounding of a boundary\n", static_cast<long long>(draws),
              static_cast<long long>(boundary));
  EXPECT_GT(draws, 5'000'000);
  EXPECT_GT(dense_states, 500);
  // Equal weights put many sums exactly on a draw (K a power of two), the only place the
  // summation order shows.
  EXPECT_LT(boundary, draws / 1000) << boundary << " of " << draws;
}

// A document's run of tokens resampled by the kernel: the token leaves its topic and comes
// back under the drawn one, again and again, so every draw sees the same state without the
// token, and every draw is held against the literal scan of that state. At the end the counts
// hold the state plus the token, and the factors are those of a fresh start.
TEST(DenseRunTest, ResamplesToTheLiteralTopicExceptWithinRoundingOfABoundary) {
  std::mt19937 random(20250202);
  int64_t draws = 0;
  int64_t boundary = 0;
  const int32_t kTopics[] = {1, 2, 3, 5, 8, 17, 20, 31, 32, 33, 63, 100, 128, 129, 200, 1000, 1500};
  for (int32_t topics : kTopics) {
    for (const Priors& priors : kPriors) {
      const int32_t words = 1 + static_cast<int32_t>(random() % 70000);
      const double v_beta = words * priors.beta;
      if (!internal::DensePriorsUsable(priors.alpha, priors.beta, v_beta)) continue;
      for (Profile profile : {Profile::kZero, Profile::kSparse, Profile::kDense, Profile::kHuge}) {
        for (bool inference : {false, true}) {
          const TokenState s = RandomToken(random, topics, profile, inference);
          const std::vector<double> sums =
              LiteralSums(s, inference, priors.alpha, priors.beta, words);
          for (bool plain : {false, true}) {
            int32_t topic = static_cast<int32_t>(random() % static_cast<uint32_t>(topics));
            // The state plus the token under `topic`: its row is the changing one.
            std::vector<int32_t> own = inference ? s.fresh : s.word;
            std::vector<int32_t> doc = s.doc;
            std::vector<int32_t> totals = inference ? s.new_total : s.total;
            ++own[topic];
            ++doc[topic];
            ++totals[topic];
            std::vector<double> factors(static_cast<size_t>(topics));
            const internal::DenseTables tables = {own.data(),
                                                  0,
                                                  inference ? s.word.data() : nullptr,
                                                  0,
                                                  totals.data(),
                                                  inference ? s.total.data() : nullptr,
                                                  doc.data(),
                                                  factors.data()};
            internal::DenseTerms terms =
                internal::MakeDenseTerms(priors.alpha, priors.beta, topics, v_beta);
            if (inference) {
              terms.counts_add_in_int32 =
                  internal::CountsAddInInt32(s.total.data(), totals.data(), topics);
            }
            internal::DenseStartDocument(tables, terms);
            const int32_t word = 0;
            const int32_t step = topics <= 64 ? 7 : 67;
            for (int32_t r = 0; r < kRandomRange; r += (r == 0 ? 1 : step)) {
              const internal::DenseTokenRun run = {&word, inference ? &word : nullptr, &topic, &r,
                                                   1};
              if (plain) {
                internal::DenseResampleRunPlain(tables, terms, run);
              } else {
                internal::DenseResampleRun(tables, terms, run);
              }
              ++draws;
              const double u = (r * kRandomScale) * sums.back();
              if (topic == LiteralScan(sums, u)) continue;
              ASSERT_TRUE(NearABoundary(sums, u))
                  << "K " << topics << " alpha " << priors.alpha << " beta " << priors.beta
                  << " profile " << static_cast<int>(profile) << " r " << r << ": " << topic
                  << " instead of " << LiteralScan(sums, u) << (plain ? " (plain)" : "");
              ++boundary;
            }
            std::vector<int32_t> expected = inference ? s.fresh : s.word;
            ++expected[topic];
            ASSERT_EQ(own, expected);
            std::vector<double> fresh_factors = factors;
            internal::DenseStartDocument(
                {own.data(), 0, nullptr, 0, totals.data(), inference ? s.total.data() : nullptr,
                 doc.data(), fresh_factors.data()},
                terms);
            ASSERT_EQ(factors, fresh_factors) << "K " << topics;
            --doc[topic];
            --totals[topic];
            ASSERT_EQ(doc, s.doc);
            ASSERT_EQ(totals, inference ? s.new_total : s.total);
          }
        }
      }
    }
  }
  std::printf("%lld draws, %lld within rounding of a boundary\n", static_cast<long long>(draws),
              static_cast<long long>(boundary));
  EXPECT_GT(draws, 3'000'000);
  EXPECT_LT(boundary, draws / 1000) << boundary << " of " << draws;
}

// Counts written by a run's sampler into tables: the dense sweep and a literal sweep fed the
// same draws over random states keep the same assignments, priors of every kind included.
TEST(DenseDrawTest, SweepsMatchTheLiteralSamplerTokenForToken) {
  std::mt19937 random(77);
  for (int32_t topics : {1, 6, 64, 130, 1500}) {
    for (const Priors& priors : kPriors) {
      const int32_t words = 1 + static_cast<int32_t>(random() % 50);
      testing::Rows docs;
      testing::Rows assigned;
      testing::RandomCorpus(random, 6, 30, words, topics, &docs, &assigned);
      TopicModel fast;
      TopicModel literal;
      for (TopicModel* model : {&fast, &literal}) {
        testing::BuildTrainedState(*model, docs, assigned, words, topics);
        model->alpha = priors.alpha;
        model->beta = priors.beta;
      }
      for (uint32_t sweep = 0; sweep < 3; ++sweep) {
        RandomSource draws;
        draws.Seed(sweep + 1);
        testing::SweepWith(fast, draws, 1);
        draws.Seed(sweep + 1);
        testing::LiteralEstimationSweep(literal, draws);
        ASSERT_EQ(fast.trained.assignments, literal.trained.assignments)
            << "K " << topics << " alpha " << priors.alpha << " beta " << priors.beta;
      }
      EXPECT_EQ(testing::TrainedCountsMismatch(fast), "");
    }
  }
}

}  // namespace
}  // namespace torvane
