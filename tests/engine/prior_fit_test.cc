// The fixed-point updates of the learned priors, against the same sums taken document by document.
#include "engine/prior_fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#ifdef TORVANE_HAVE_SYNTHETIC
#include "tools/synthetic_corpus.h"
#endif

namespace torvane {
namespace {

using CountRows = std::vector<std::vector<int32_t>>;  // doc x topic, or topic x word

// psi(a + n) - psi(a) by its definition, one term per token.
double SlowIncrement(double a, int32_t n) {
  // Follows from psi(x + 1) = psi(x) + 1/x applied n times. For a = 0.5 and n = 2 it gives 1/0.5 +
  // 1/1.5 = 2.667; n = 0 gives 0.
  double sum = 0.0;
  for (int32_t j = 0; j < n; ++j) sum += 1.0 / (a + j);
  return sum;
}

DocumentTopicHistograms HistogramsOf(const CountRows& doc_topic, int32_t topics) {
  DocumentTopicHistogramBuilder builder(topics);
  for (const std::vector<int32_t>& row : doc_topic) {
    // A document's length is passed as the sum of its topic counts, so the two cannot disagree.
    builder.AddDocument(row.data(), std::accumulate(row.begin(), row.end(), 0));
  }
  return builder.Finish();
}

TopicWordHistograms HistogramsOf(const CountRows& topic_word) {
  CountHistogram cells;
  CountHistogram totals;
  for (const std::vector<int32_t>& row : topic_word) {
    for (int32_t count : row) cells.Add(count);
    totals.Add(std::accumulate(row.begin(), row.end(), 0));
  }
  // The vocabulary size comes from the first row, so the table needs at least one topic and rows
  // of equal width.
  return {cells.Runs(), totals.Runs(), static_cast<int32_t>(topic_word[0].size())};
}

// The step of alpha with every document visited.
std::vector<double> SlowAlphaStep(const CountRows& doc_topic, const std::vector<double>& alpha) {
  // The denominator depends on alpha only through its sum, so one value serves every topic.
  const double sum = std::accumulate(alpha.begin(), alpha.end(), 0.0);
  double denominator = 0.0;
  for (const auto& row : doc_topic) {
    denominator += SlowIncrement(sum, std::accumulate(row.begin(), row.end(), 0));
  }
  std::vector<double> next(alpha.size());
  for (size_t k = 0; k < alpha.size(); ++k) {
    double numerator = 0.0;
    for (const auto& row : doc_topic) numerator += SlowIncrement(alpha[k], row[k]);
    // With alpha {0.5, 0.5} and one document {2, 0}, the denominator is 1 + 1/2 = 1.5 and topic
    // 0's numerator 2 + 0.667, giving 0.889. Topic 1 has numerator 0 and lands on the floor.
    // Counts without any token would divide 0 by 0, so callers must supply at least one.
    next[k] = std::max(alpha[k] * numerator / denominator, kLowestLearnedPrior);
  }
  return next;
}

double SlowBetaStep(const CountRows& topic_word, double beta) {
  const double words = static_cast<double>(topic_word[0].size());
  double numerator = 0.0;
  double denominator = 0.0;
  for (const auto& row : topic_word) {
    for (int32_t count : row) numerator += SlowIncrement(beta, count);
    // One beta is shared by all words, so the prior's sum is words * beta and each topic's term is
    // weighted by words. With 4 words, beta 0.25 and a single row {2, 0, 0, 0}, the denominator is
    // 4 * (1 + 1/2) = 6, the numerator 4 + 0.8, and the step returns 0.2. As above, some token
    // must exist.
    denominator += words * SlowIncrement(words * beta, std::accumulate(row.begin(), row.end(), 0));
  }
  return beta * numerator / denominator;
}

// log p(counts | alpha) of the Dirichlet-multinomial, the multinomial coefficients left out.
double LogLikelihood(const CountRows& doc_topic, const std::vector<double>& alpha) {
  const double sum = std::accumulate(alpha.begin(), alpha.end(), 0.0);
  double total = 0.0;
  for (const auto& row : doc_topic) {
    const int32_t length = std::accumulate(row.begin(), row.end(), 0);
    // An empty document adds 0 here and in the loop below. The omitted coefficients do not depend
    // on alpha, so comparing two alphas over the same counts is unaffected.
    total += std::lgamma(sum) - std::lgamma(sum + length);
    for (size_t k = 0; k < alpha.size(); ++k) {
      total += std::lgamma(alpha[k] + row[k]) - std::lgamma(alpha[k]);
    }
  }
  return total;
}

CountRows RandomCounts(std::mt19937& random, int32_t rows, int32_t cols, int32_t most) {
  CountRows table(static_cast<size_t>(rows), std::vector<int32_t>(static_cast<size_t>(cols)));
  std::uniform_int_distribution<int32_t> count(0, most);
  std::bernoulli_distribution zero(0.4);
  for (auto& row : table) {
    // Zeros come from both draws: with most = 4 a cell is 0 with probability 0.4 + 0.6/5 = 0.52,
    // which keeps the tables sparse.
    for (int32_t& cell : row) cell = zero(random) ? 0 : count(random);
  }
  return table;
}

TEST(DigammaTest, MatchesKnownValuesAndItsRecurrence) {
  const double euler = 0.57721566490153286;
  EXPECT_NEAR(Digamma(1.0), -euler, 1e-15);
  EXPECT_NEAR(Digamma(0.5), -euler - 2.0 * std::log(2.0), 1e-15);
  EXPECT_NEAR(Digamma(10.0), 2.2517525890667211, 1e-15);
  // The value is near -1e6, so this wider absolute tolerance is still about 1e-12 relative.
  EXPECT_NEAR(Digamma(1e-6), -1000000.5772140199, 1e-6);
  EXPECT_NEAR(Digamma(1e6), 13.815510057964190, 1e-14);
  for (double a : {1e-6, 0.01, 0.37, 1.0, 5.5, 80.0, 3e4}) {
    for (int32_t n : {0, 1, 2, 16, 17, 40, 255, 256, 3000}) {
      const double slow = SlowIncrement(a, n);
      // The tolerance is absolute while the sum is below 1 and relative above it, since small a
      // makes the first term 1/a very large.
      EXPECT_NEAR(DigammaIncrement(a, n), slow, 1e-13 * std::max(1.0, slow)) << a << " " << n;
    }
  }
}

TEST(CountHistogramTest, CountsSmallAndLargeValuesInAscendingOrder) {
  CountHistogram histogram;
  for (int32_t count : {3, 0, -2, 1000, 3, 255, 256, 1000, 1, 70000}) histogram.Add(count);
  const std::vector<CountRun> runs = histogram.Runs();
  // Zero and negative counts are dropped, which loses nothing in the fits because their increment
  // is 0. Repeats merge into one run: 3 and 1000 each appear twice.
  const std::vector<std::pair<int32_t, int64_t>> expected = {{1, 1},   {3, 2},    {255, 1},
                                                             {256, 1}, {1000, 2}, {70000, 1}};
  ASSERT_EQ(runs.size(), expected.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i].count, expected[i].first);
    EXPECT_EQ(runs[i].times, expected[i].second);
  }
  EXPECT_TRUE(CountHistogram().Runs().empty());
}

TEST(PriorFitTest, AlphaStepEqualsTheSumOverEveryDocument) {
  std::mt19937 random(11);
  struct Case {
    int32_t docs, topics, most;
  };
  for (const Case& c : {Case{1, 1, 5}, Case{7, 3, 4}, Case{40, 6, 30}, Case{25, 4, 900}}) {
    CountRows counts = RandomCounts(random, c.docs, c.topics, c.most);
    counts.push_back(std::vector<int32_t>(static_cast<size_t>(c.topics), 0));  // an empty document
    if (c.topics > 1) {
      // Topic 1's numerator becomes 0, so its step must return exactly the floor, checked below.
      // The one-topic case has no column 1 and is skipped.
      for (auto& row : counts) row[1] = 0;  // a topic with no token falls to the floor
    }
    // Random counts may all be 0, above all in the 1 by 1 case, and the slow step would then
    // divide by 0.
    counts[0][0] += 1;  // some token, somewhere
    std::vector<double> alpha(static_cast<size_t>(c.topics));
    // Every topic gets a different alpha (0.05, 0.35, 0.65, ...), so using one topic's value for
    // another would show.
    for (size_t k = 0; k < alpha.size(); ++k) alpha[k] = 0.05 + 0.3 * static_cast<double>(k);
    const std::vector<double> fast = AlphaFixedPointStep(HistogramsOf(counts, c.topics), alpha);
    const std::vector<double> slow = SlowAlphaStep(counts, alpha);
    for (size_t k = 0; k < alpha.size(); ++k) {
      EXPECT_NEAR(fast[k], slow[k], 1e-12 * slow[k]) << c.docs << " topic " << k;
    }
    if (c.topics > 1) {
      EXPECT_EQ(fast[1], kLowestLearnedPrior);
    }
  }
  // No token at all: nothing to learn from, alpha stays.
  const CountRows empty(3, std::vector<int32_t>(2, 0));
  EXPECT_EQ(AlphaFixedPointStep(HistogramsOf(empty, 2), {0.3, 0.7}),
            (std::vector<double>{0.3, 0.7}));
}

TEST(PriorFitTest, BetaStepEqualsTheSumOverEveryCell) {
  std::mt19937 random(12);
  for (int32_t most : {3, 60, 2000}) {
    const CountRows counts = RandomCounts(random, 5, 37, most);
    for (double beta : {0.001, 0.1, 2.0}) {
      const double slow = SlowBetaStep(counts, beta);
      EXPECT_NEAR(BetaFixedPointStep(HistogramsOf(counts), beta), slow, 1e-12 * slow);
    }
  }
  const CountRows empty(2, std::vector<int32_t>(4, 0));
  // With no token the ratio is 0/0, so the step has to return beta unchanged, compared here
  // exactly.
  EXPECT_EQ(BetaFixedPointStep(HistogramsOf(empty), 0.25), 0.25);
}

TEST(PriorFitTest, FitsEndAtTheMaximumOfTheLikelihood) {
  std::mt19937 random(13);
  const CountRows counts = RandomCounts(random, 60, 5, 12);
  std::vector<double> alpha(5, 1.0);
  const int steps = FitAlpha(HistogramsOf(counts, 5), alpha);
  // Staying under the cap shows that the iteration stopped by converging and not by running out of
  // steps.
  EXPECT_LT(steps, kMostFitSteps);
  const double best = LogLikelihood(counts, alpha);
  for (size_t k = 0; k < alpha.size(); ++k) {
    for (double factor : {0.99, 1.01}) {
      std::vector<double> moved = alpha;
      // One alpha_k moves by 1% either way while the others stay. A strict drop on both sides for
      // each topic places the fit at a maximum along every coordinate.
      moved[k] *= factor;
      EXPECT_LT(LogLikelihood(counts, moved), best) << "topic " << k << " x" << factor;
    }
  }
  // Beta: the same stationary point, seen as the fixed point of the slow step.
  const CountRows words = RandomCounts(random, 4, 50, 20);
  double beta = 1.0;
  EXPECT_LT(FitBeta(HistogramsOf(words), beta), kMostFitSteps);
  // At a stationary point the step maps beta to itself. The fit ends close to that point, not
  // exactly on it, hence the relative 1e-6.
  EXPECT_NEAR(SlowBetaStep(words, beta), beta, 1e-6 * beta);
  // Values that cannot start an iteration are brought into the bounds first.
  std::vector<double> broken = {0.0, NAN, 1e300, -1.0, 0.5};
  FitAlpha(HistogramsOf(counts, 5), broken);
  for (double value : broken) {
    // Both comparisons are false for NaN, so a NaN that survived the fit fails here too.
    EXPECT_TRUE(value >= kLowestLearnedPrior && value <= kHighestLearnedPrior) << value;
  }
}

#ifdef TORVANE_HAVE_SYNTHETIC
TEST(PriorFitTest, RecoversTheAsymmetricAlphaOfAGeneratedCorpus) {
  synthetic::CorpusOptions options;
  options.docs = 2000;
  options.tokens = 100000;
  options.vocab = 60;
  options.topics = 6;
  options.topic_alpha = {0.05, 1.2, 0.1, 0.6, 0.25, 0.3};
  options.seed = 5;
  // An ASSERT, so that options found invalid end the test before a corpus is generated from them.
  ASSERT_EQ(synthetic::CheckOptions(options), "");
  const synthetic::Corpus corpus = synthetic::Generate(options);
  // The topic counts of each document, drawn from its true mixture.
  std::mt19937_64 random(17);
  CountRows counts;
  for (size_t m = 0; m < corpus.documents.size(); ++m) {
    // Only the documents' lengths and mixtures are used. Topics are drawn afresh from the mixture,
    // so the fit is judged without any error from a sampler.
    const double* mixture = corpus.mixtures[static_cast<int32_t>(m)];
    std::vector<int32_t> row(6, 0);
    for (size_t n = 0; n < corpus.documents[m].size(); ++n) {
      // The top 53 bits scaled by 2^-53 give a uniform double in [0, 1).
      double u = static_cast<double>(random() >> 11) * 0x1.0p-53;
      // Walks the mixture, taking each passed topic's share off u. With shares 0.2, 0.5, ... and u
      // = 0.6, topic 0 is passed, u becomes 0.4, and topic 1 is chosen. Stopping at 5 gives the
      // last topic whatever remains, so shares that round to slightly under 1 cannot push k out of
      // range.
      int32_t k = 0;
      while (k < 5 && u >= mixture[k]) u -= mixture[k++];
      ++row[static_cast<size_t>(k)];
    }
    counts.push_back(row);
  }
  // The start is symmetric, so any difference between the fitted values comes from the counts.
  std::vector<double> alpha(6, 0.5);
  FitAlpha(HistogramsOf(counts, 6), alpha);
  const double truth = std::accumulate(options.topic_alpha.begin(), options.topic_alpha.end(), 0.0);
  // The true values sum to 2.5, so the fitted sum may be off by 0.25.
  EXPECT_NEAR(std::accumulate(alpha.begin(), alpha.end(), 0.0), truth, 0.1 * truth);
  auto order = [](const std::vector<double>& values) {
    std::vector<int> topics(values.size());
    std::iota(topics.begin(), topics.end(), 0);
    std::sort(topics.begin(), topics.end(), [&](int a, int b) { return values[a] > values[b]; });
    // Only the three largest are compared, in order: topics 1, 3 and 5 with 1.2, 0.6 and 0.3.
    // Topic 4's 0.25 is close behind, and the 20% bands below overlap for the two, so this check
    // adds what those cannot show.
    return std::vector<int>(topics.begin(), topics.begin() + 3);
  };
  EXPECT_EQ(order(alpha), order(options.topic_alpha));
  for (size_t k = 0; k < alpha.size(); ++k) {
    EXPECT_NEAR(alpha[k], options.topic_alpha[k], 0.2 * options.topic_alpha[k]) << "topic " << k;
  }
}
#endif

}  // namespace
}  // namespace torvane
