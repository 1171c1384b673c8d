/*
 * Fits Dirichlet priors to a sample's token counts by fixed-point steps, each multiplying a prior
 * by a ratio of two digamma sums. Counts are first gathered into histograms, whose runs come out
 * in ascending order because SumOfIncrements walks them that way. FitAlpha and FitBeta bring their
 * start values into the bounds, then repeat the step until the relative change is small enough or
 * the step limit is reached. The histograms stay fixed during a fit; only the prior changes.
 */
#include "engine/prior_fit.h"

#include <algorithm>
#include <cmath>

namespace torvane {
namespace {

// Up to this many terms an increment is summed term by term, exact to rounding; beyond it the
// difference of two digamma values costs less.
constexpr int32_t kSummedTerms = 16;

double Bounded(double value) {
  if (!(value >= kLowestLearnedPrior)) return kLowestLearnedPrior;  // also not a number
  return std::min(value, kHighestLearnedPrior);
}

// sum over the runs of times * (psi(a + count) - psi(a)), walking the counts in ascending order
// so each run costs only the step from the count before it.
double SumOfIncrements(const std::vector<CountRun>& runs, double a) {
  // For runs {1, 3} and {3, 2} with a = 0.5: the increment is 1/0.5 = 2, adding 6; then 1/1.5 +
  // 1/2.5 raises it to about 3.067, adding 6.133, for a total near 12.133.
  double total = 0.0;
  double increment = 0.0;  // psi(a + previous) - psi(a)
  int32_t previous = 0;
  for (const CountRun& run : runs) {
    // A descending count would give a negative step, which DigammaIncrement turns into 0, leaving
    // the increment too large.
    increment += DigammaIncrement(a + previous, run.count - previous);
    previous = run.count;
    total += static_cast<double>(run.times) * increment;
  }
  return total;
}

bool MovedLittle(double before, double after) {
  return std::fabs(after - before) <= kFitTolerance * before;
}

}  // namespace

std::vector<CountRun> CountHistogram::Runs() const {
  std::vector<CountRun> runs;
  for (size_t count = 1; count < dense_.size(); ++count) {
    if (dense_[count] > 0) runs.push_back({static_cast<int32_t>(count), dense_[count]});
  }
  // Dense counts stay below kDenseCounts and these do not, so appending them sorted keeps the
  // whole list ascending; the copy lets a const method sort.
  std::vector<int32_t> large = large_;
  std::sort(large.begin(), large.end());
  for (size_t i = 0; i < large.size();) {
    size_t end = i;
    while (end < large.size() && large[end] == large[i]) ++end;
    runs.push_back({large[i], static_cast<int64_t>(end - i)});
    i = end;
  }
  return runs;
}

void DocumentTopicHistogramBuilder::AddDocument(const int32_t* counts, int32_t length) {
  for (size_t k = 0; k < topics_.size(); ++k) topics_[k].Add(counts[k]);
  lengths_.Add(length);
}

DocumentTopicHistograms DocumentTopicHistogramBuilder::Finish() const {
  DocumentTopicHistograms histograms;
  histograms.topic_counts.reserve(topics_.size());
  for (const CountHistogram& topic : topics_) histograms.topic_counts.push_back(topic.Runs());
  histograms.lengths = lengths_.Runs();
  return histograms;
}

double Digamma(double x) {
  // psi(x) = psi(x + 1) - 1/x moves x to where the asymptotic series is accurate to rounding.
  double shift = 0.0;
  // Takes at most ten rounds for x above 0: 0.5 climbs to 10.5.
  while (x < 10.0) {
    shift -= 1.0 / x;
    x += 1.0;
  }
  const double r = 1.0 / (x * x);
  // ln x - 1/(2x) - sum of B_2n / (2n x^2n), through B_14.
  const double series =
      r * (1.0 / 12 -
           r * (1.0 / 120 -
                r * (1.0 / 252 -
                     r * (1.0 / 240 - r * (1.0 / 132 - r * (691.0 / 32760 - r * (1.0 / 12)))))));
  return shift + std::log(x) - 0.5 / x - series;
}

double DigammaIncrement(double a, int32_t n) {
  if (n <= 0) return 0.0;
  if (n <= kSummedTerms) {
    double sum = 0.0;
    for (int32_t j = 0; j < n; ++j) sum += 1.0 / (a + j);
    return sum;
  }
  return Digamma(a + n) - Digamma(a);
}

std::vector<double> AlphaFixedPointStep(const DocumentTopicHistograms& histograms,
                                        const std::vector<double>& alpha) {
  double alpha_sum = 0.0;
  for (double value : alpha) alpha_sum += value;
  const double denominator = SumOfIncrements(histograms.lengths, alpha_sum);
  std::vector<double> next = alpha;
  // The negated test also catches not a number; the unchanged copy then counts as settled, ending
  // FitAlpha after one step.
  if (!(denominator > 0.0) || !std::isfinite(denominator)) return next;
  for (size_t k = 0; k < alpha.size(); ++k) {
    // A topic without a histogram gets 0 and so falls to the floor.
    const double numerator = k < histograms.topic_counts.size()
                                 ? SumOfIncrements(histograms.topic_counts[k], alpha[k])
                                 : 0.0;
    next[k] = Bounded(alpha[k] * numerator / denominator);
  }
  return next;
}

double BetaFixedPointStep(const TopicWordHistograms& histograms, double beta) {
  const double vocabulary = histograms.vocabulary;
  const double denominator =
      vocabulary * SumOfIncrements(histograms.topic_totals, vocabulary * beta);
  // A vocabulary of 0 gives 0 or not a number here, and both leave beta alone.
  if (!(denominator > 0.0) || !std::isfinite(denominator)) return beta;
  return Bounded(beta * SumOfIncrements(histograms.word_counts, beta) / denominator);
}

int FitAlpha(const DocumentTopicHistograms& histograms, std::vector<double>& alpha) {
  for (double& value : alpha) value = Bounded(value);
  for (int step = 1; step <= kMostFitSteps; ++step) {
    std::vector<double> next = AlphaFixedPointStep(histograms, alpha);
    bool settled = true;
    for (size_t k = 0; k < alpha.size(); ++k) settled = settled && MovedLittle(alpha[k], next[k]);
    // Swapped before the return, so the values of the step that settles are kept too.
    alpha.swap(next);
    if (settled) return step;
  }
  return kMostFitSteps;
}

int FitBeta(const TopicWordHistograms& histograms, double& beta) {
  beta = Bounded(beta);
  for (int step = 1; step <= kMostFitSteps; ++step) {
    const double next = BetaFixedPointStep(histograms, beta);
    const bool settled = MovedLittle(beta, next);
    beta = next;
    if (settled) return step;
  }
  return kMostFitSteps;
}

}  // namespace torvane
