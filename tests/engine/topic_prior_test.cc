// A prior of its own for every topic in the dense kernel and the literal-order sums: equal values
// draw exactly what the common prior draws, and differing ones follow the literal weights.
#include "engine/topic_prior.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine/dense_kernel.h"
#include "engine/topic_weights.h"

namespace torvane {
namespace {

// The per-topic counts one token's draw depends on, as parallel arrays indexed by topic, with the
// token itself left out. doc_length must stay the sum of doc, because the literal weights divide
// by it plus the prior sum.
struct Token {
  std::vector<int32_t> word, doc, total;
  int32_t doc_length = 0;
};

// Makes about two thirds of the word counts and half of the document counts zero, so many topics
// get their weight from the priors alone. Each total starts from the word count and adds 0 to
// 4999, which keeps it from falling below the word count.
Token RandomToken(std::mt19937& random, int32_t topics) {
  Token t;
  for (int32_t k = 0; k < topics; ++k) {
    t.word.push_back(random() % 3 == 0 ? static_cast<int32_t>(random() % 50) : 0);
    t.doc.push_back(random() % 2 == 0 ? static_cast<int32_t>(random() % 20) : 0);
    t.total.push_back(t.word.back() + static_cast<int32_t>(random() % 5000));
    t.doc_length += t.doc.back();
  }
  return t;
}

// The topic the dense kernel draws for r, by DenseDraw (`run` false) or a one-token run.
int32_t KernelTopic(const Token& t, const internal::DenseTerms& terms, int32_t r, bool run) {
  const int32_t topics = terms.topic_count;
  if (!run) {
    // The single draw takes the counts as they stand in t and needs one reciprocal per topic,
    // worked out from that topic's total and terms.v_beta.
    std::vector<double> reciprocals(static_cast<size_t>(topics));
    for (int32_t k = 0; k < topics; ++k) {
      reciprocals[k] = internal::TopicReciprocal(t.total[k], terms.v_beta);
    }
    return internal::DenseDraw({t.word.data(), nullptr, t.doc.data(), reciprocals.data()}, terms,
                               r);
  }
  // The run works on writable tables, so it gets copies and t can serve again for the next r. The
  // token is counted in topic 0, the topic it starts from, so that taking it out leaves the counts
  // the single draw sees.
  std::vector<int32_t> word = t.word, doc = t.doc, total = t.total;
  ++word[0];
  ++doc[0];
  ++total[0];
  std::vector<double> factors(static_cast<size_t>(topics));
  const internal::DenseTables tables = {word.data(),  0,       nullptr,    0,
                                        total.data(), nullptr, doc.data(), factors.data()};
  // Has to come after the three increments and before the run, since the tables only point at the
  // vectors and factors still holds zeros here.
  internal::DenseStartDocument(tables, terms);
  const int32_t w = 0;
  int32_t topic = 0;
  internal::DenseResampleRun(tables, terms, {&w, nullptr, &topic, &r, 1});
  return topic;
}

TEST(TopicPriorTest, EqualValuesDrawExactlyWhatTheCommonPriorDraws) {
  std::mt19937 random(41);
  for (int32_t topics : {1, 3, 8, 17, 64, 129, 300}) {
    // The values shrink as K grows, so the prior sum stays about 50 for each size tried.
    const double alpha = 50.0 / topics;
    const std::vector<double> equal(static_cast<size_t>(topics), alpha);
    const double v_beta = 4000 * 0.01;
    const internal::DenseTerms common = internal::MakeDenseTerms(alpha, 0.01, topics, v_beta);
    const internal::DenseTerms per_topic =
        internal::MakeDenseTerms(alpha, 0.01, topics, v_beta, equal.data());
    for (int trial = 0; trial < 20; ++trial) {
      const Token t = RandomToken(random, topics);
      // The literal-order sums, bit for bit, with the denominator the common prior has.
      std::vector<double> sums(static_cast<size_t>(topics)), per_topic_sums(sums.size());
      const internal::WeightTerms literal = {alpha, 0.01, v_beta, t.doc_length + topics * alpha};
      // A copy that differs only in topic_alpha, so any difference in the sums can come only from
      // the per-topic path. The pointer borrows equal, which outlives both uses.
      internal::WeightTerms literal_per_topic = literal;
      literal_per_topic.topic_alpha = equal.data();
      internal::EstimationRunningSums(t.word.data(), t.total.data(), t.doc.data(), literal, topics,
                                      sums.data());
      internal::EstimationRunningSums(t.word.data(), t.total.data(), t.doc.data(),
                                      literal_per_topic, topics, per_topic_sums.data());
      ASSERT_EQ(sums, per_topic_sums);
      // r stands for the fraction r / 32768 of the total weight. A step of 97 gives 338 values
      // from 0 to 32689, a spread over the range without trying each one.
      for (int32_t r = 0; r < 32768; r += 97) {
        for (bool run : {false, true}) {
          ASSERT_EQ(KernelTopic(t, common, r, run), KernelTopic(t, per_topic, r, run))
              << "K " << topics << " r " << r;
        }
      }
    }
  }
  // The samplers are handed no per-topic values when they are all the same.
  EXPECT_EQ(internal::AsymmetricAlpha({0.5, 0.5, 0.5}, 3), nullptr);
  // The scalar 7.0 is a decoy: with K equal values in the list the result must come from the list.
  EXPECT_EQ(internal::CommonAlpha({0.1, 0.1, 0.1}, 7.0, 3), 0.1);
  EXPECT_EQ(internal::AlphaSum({0.1, 0.1, 0.1}, 7.0, 3), 3 * 0.1);
  // An empty list falls back to the scalar, here 0.1 for each of 3 topics.
  EXPECT_EQ(internal::AlphaSum({}, 0.1, 3), 3 * 0.1);
  EXPECT_EQ(internal::CommonAlpha({0.1, 0.1}, 7.0, 3), 7.0) << "not K values: the scalar holds";
  const std::vector<double> differing = {0.1, 0.2, 0.6};
  // The result is the vector's own storage, not a copy, so the vector must live as long as the
  // pointer is used.
  EXPECT_EQ(internal::AsymmetricAlpha(differing, 3), differing.data());
  EXPECT_DOUBLE_EQ(internal::AlphaSum(differing, 7.0, 3), 0.9);
}

TEST(TopicPriorTest, DifferingValuesFollowTheLiteralWeights) {
  std::mt19937 random(42);
  int64_t draws = 0;
  int64_t boundary = 0;
  for (int32_t topics : {2, 5, 16, 33, 130, 257}) {
    std::vector<double> alpha(static_cast<size_t>(topics));
    // Values run from 0.001 to 3.997, far enough apart that using the mean for some topic would
    // shift the draws.
    for (double& a : alpha) a = 1e-3 + (random() % 1000) * 0.004;
    const double v_beta = 3000 * 0.05;
    // The list holds K values, so the scalar argument 0.0 plays no part in the sum.
    const double sum = internal::AlphaSum(alpha, 0.0, topics);
    const internal::DenseTerms terms =
        internal::MakeDenseTerms(sum / topics, 0.05, topics, v_beta, alpha.data());
    for (int trial = 0; trial < 20; ++trial) {
      const Token t = RandomToken(random, topics);
      std::vector<double> sums(static_cast<size_t>(topics));
      const internal::WeightTerms literal = {sum / topics, 0.05, v_beta, t.doc_length + sum,
                                             alpha.data()};
      internal::EstimationRunningSums(t.word.data(), t.total.data(), t.doc.data(), literal, topics,
                                      sums.data());
      // The literal sums against the weights written out.
      double running = 0.0;
      for (int32_t k = 0; k < topics; ++k) {
        // The tolerance is relative to the running sum, because the same product taken in another
        // order may round differently.
        running += (t.word[k] + 0.05) / (t.total[k] + v_beta) * (t.doc[k] + alpha[k]) /
                   (t.doc_length + sum);
        ASSERT_NEAR(sums[k], running, 1e-12 * running);
      }
      for (int32_t r = 0; r < 32768; r += 89) {
        // The expected topic is the first whose running sum lies strictly above u. With sums 0.1,
        // 0.3, 0.5 and r = 8900, u is about 0.136 and the topic is 1. r stays below 32768, so u is
        // below the last sum and the search ends.
        const double u = (r * 0x1.0p-15) * sums.back();
        int32_t expected = 0;
        while (!(u < sums[expected])) ++expected;
        for (bool run : {false, true}) {
          ++draws;
          const int32_t got = KernelTopic(t, terms, r, run);
          if (got == expected) continue;
          // A different topic is accepted only if u lies almost on the running sum of the lower of
          // the two topics, which is the border between them when they are neighbours. For got 3
          // and expected 2 that is sums[2].
          ASSERT_LT(std::fabs(u - sums[got > expected ? expected : got]), 1e-9 * sums.back())
              << "K " << topics << " r " << r;
          ++boundary;
        }
      }
    }
  }
  // Keeps the tolerated border cases rare. Six sizes, 20 trials, 369 values of r and two paths
  // make 88560 draws, so at most 87 may differ.
  EXPECT_LT(boundary, draws / 1000);
}

}  // namespace
}  // namespace torvane
