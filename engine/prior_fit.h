// Learning the Dirichlet priors from a Gibbs sample: an asymmetric document-topic prior alpha
// (one value per topic) and a symmetric topic-word prior beta, each by the fixed-point iteration
// for the Dirichlet-multinomial likelihood of the counts. The counts enter only as histograms
// (how many documents hold topic k exactly n times, how many documents are n tokens long, how
// many (topic, word) cells hold n tokens), so one step costs about the number of distinct
// counts, not documents times topics. docs/priors.md gives the method and its references.
#ifndef TORVANE_ENGINE_PRIOR_FIT_H_
#define TORVANE_ENGINE_PRIOR_FIT_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace torvane {

// Every learned value is kept in [kLowestLearnedPrior, kHighestLearnedPrior]: a topic that holds
// no token would otherwise be driven to 0, and a prior of 0 makes the samplers' weights 0 or not
// a number. The floor is also the smallest value the parameter file's six decimals still show.
inline constexpr double kLowestLearnedPrior = 1e-6;
inline constexpr double kHighestLearnedPrior = 1e6;

// One entry of a histogram: `times` occurrences of the count `count` (above 0).
struct CountRun {
  int32_t count;
  int64_t times;
};

// Occurrences of each count above 0, gathered one at a time; counts of 0 or less are left out,
// since they add nothing to either side of an update. Small counts go to a dense array, the
// rare large ones to a list sorted once at the end.
class CountHistogram {
 public:
  void Add(int32_t count) {
    if (count <= 0) return;
    if (count < kDenseCounts) {
      if (dense_.empty()) dense_.assign(kDenseCounts, 0);
      ++dense_[static_cast<size_t>(count)];
    } else {
      large_.push_back(count);
    }
  }
  // The runs in ascending order of count. Throws std::bad_alloc when memory is short.
  std::vector<CountRun> Runs() const;

 private:
  static constexpr int32_t kDenseCounts = 256;
  std::vector<int64_t> dense_;
  std::vector<int32_t> large_;
};

// What an update of alpha reads: for each topic k the histogram of n_mk over the documents m,
// and the histogram of the documents' lengths n_m.
struct DocumentTopicHistograms {
  std::vector<std::vector<CountRun>> topic_counts;  // K histograms
  std::vector<CountRun> lengths;
};

// What an update of beta reads: the histogram of n_kw over every topic k and word w, the
// histogram of the topic totals n_k, and the vocabulary size V.
struct TopicWordHistograms {
  std::vector<CountRun> word_counts;
  std::vector<CountRun> topic_totals;
  int32_t vocabulary = 0;
};

// Gathers DocumentTopicHistograms one document at a time.
class DocumentTopicHistogramBuilder {
 public:
  explicit DocumentTopicHistogramBuilder(int32_t topic_count)
      : topics_(static_cast<size_t>(topic_count > 0 ? topic_count : 0)) {}
  // n_mk = `count` for topic k of one document (a sparse row adds only its nonzero entries).
  void AddCount(int32_t topic, int32_t count) { topics_[static_cast<size_t>(topic)].Add(count); }
  void AddLength(int32_t length) { lengths_.Add(length); }
  // A dense row of K counts and the document's length.
  void AddDocument(const int32_t* counts, int32_t length);
  DocumentTopicHistograms Finish() const;

 private:
  std::vector<CountHistogram> topics_;
  CountHistogram lengths_;
};

// psi(x), the digamma function, for x > 0, to about 1e-15 relative.
double Digamma(double x);

// psi(a + n) - psi(a) for a > 0 and n >= 0: the sum of 1 / (a + j) for j = 0 .. n - 1.
double DigammaIncrement(double a, int32_t n);

// One fixed-point step: alpha_k' = alpha_k * S_k / S, with
//   S_k = sum over documents of psi(n_mk + alpha_k) - psi(alpha_k),
//   S   = sum over documents of psi(n_m + A) - psi(A),  A the sum of alpha,
// each value then kept within the bounds above. With no tokens at all (S = 0) alpha stays.
// `alpha` holds K values above 0.
std::vector<double> AlphaFixedPointStep(const DocumentTopicHistograms& histograms,
                                        const std::vector<double>& alpha);

// One fixed-point step for a symmetric beta over V words:
//   beta' = beta * (sum over k, w of psi(n_kw + beta) - psi(beta))
//                / (V * sum over k of psi(n_k + V beta) - psi(V beta)),
// kept within the bounds; with no tokens beta stays.
double BetaFixedPointStep(const TopicWordHistograms& histograms, double beta);

// Steps until no value moves by more than kFitTolerance of itself, or kMostFitSteps steps. Both
// return the number of steps taken. Values that are not positive and finite on entry are first
// brought into the bounds.
inline constexpr double kFitTolerance = 1e-7;
inline constexpr int kMostFitSteps = 1000;
int FitAlpha(const DocumentTopicHistograms& histograms, std::vector<double>& alpha);
int FitBeta(const TopicWordHistograms& histograms, double& beta);

}  // namespace torvane

#endif  // TORVANE_ENGINE_PRIOR_FIT_H_
