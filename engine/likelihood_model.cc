/*
 * Computes two log-likelihoods per token and prints them. The training figure is the joint one of
 * words and topic assignments, with the topic and document distributions integrated out, so it is
 * built from lgamma sums over the count tables. The held-out figure instead estimates both
 * distributions from the counts and scores each word of the new documents by its mixture over
 * topics. Both read the model without changing it, and both give no value when there are no
 * tokens, in which case nothing is printed.
 */
#include "engine/likelihood_model.h"

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "engine/topic_prior.h"
#include "util/output.h"
#include "util/text_number.h"

namespace torvane {
namespace {

// lgamma(c + prior) for counts c, looked up for the small counts that make up most entries.
class LogGammaOfCount {
 public:
  // Counts 0 to 4095 are computed once here; 4096 and above go to std::lgamma on each call.
  explicit LogGammaOfCount(double prior) : prior_(prior), table_(kSize) {
    for (int32_t c = 0; c < kSize; ++c) table_[static_cast<size_t>(c)] = std::lgamma(c + prior);
  }
  // Only the upper end is tested, so c must not be negative: it would index outside the table.
  double operator()(int64_t c) const {
    return c < kSize ? table_[static_cast<size_t>(c)]
                     : std::lgamma(static_cast<double>(c) + prior_);
  }

 private:
  static constexpr int32_t kSize = 4096;
  double prior_;
  std::vector<double> table_;
};

// sum over the entries of a rows x cols count table of lgamma(c + prior) - lgamma(prior); the
// entries of 0 add nothing, so only the others are looked up.
double SumOverCounts(const Table<int32_t>& table, int32_t rows, int32_t cols,
                     const LogGammaOfCount& log_gamma) {
  const double at_zero = log_gamma(0);
  double sum = 0.0;
  for (int32_t r = 0; r < rows; ++r) {
    const int32_t* row = table[r];
    // Adding up by row first matters for the last bits: SumOverDocuments groups its terms the same
    // way, and a different grouping here could round to a different sum.
    double row_sum = 0.0;
    for (int32_t c = 0; c < cols; ++c) {
      if (row[c] != 0) row_sum += log_gamma(row[c]) - at_zero;
    }
    sum += row_sum;
  }
  return sum;
}

// The same with a prior of its own for every column: lgamma(c + prior[col]) - lgamma(prior[col]).
double SumOverCountsPerTopic(const Table<int32_t>& table, int32_t rows, int32_t cols,
                             const double* prior) {
  // With a prior per column, one lookup table no longer serves all entries, so only the
  // lgamma(prior) terms are kept and the rest is computed per entry.
  std::vector<double> at_zero(static_cast<size_t>(cols));
  for (int32_t c = 0; c < cols; ++c) at_zero[static_cast<size_t>(c)] = std::lgamma(prior[c]);
  double sum = 0.0;
  for (int32_t r = 0; r < rows; ++r) {
    const int32_t* row = table[r];
    double row_sum = 0.0;
    for (int32_t c = 0; c < cols; ++c) {
      if (row[c] != 0) row_sum += std::lgamma(row[c] + prior[c]) - at_zero[static_cast<size_t>(c)];
    }
    sum += row_sum;
  }
  return sum;
}

// The same sums over the documents' counts, read one document at a time (the state keeps no
// document rows): only a row's topics above 0 are looked up, in ascending order, so the sum is
// the one the dense rows give.
double SumOverDocuments(const CountState& state, int32_t docs, int32_t topics,
                        const LogGammaOfCount& log_gamma) {
  const double at_zero = log_gamma(0);
  DocumentCounts counts(state, topics);
  double sum = 0.0;
  for (int32_t m = 0; m < docs; ++m) {
    const int32_t* row = counts.Row(m);
    double row_sum = 0.0;
    for (int32_t k : counts.Topics()) row_sum += log_gamma(row[k]) - at_zero;
    sum += row_sum;
  }
  return sum;
}

// SumOverCountsPerTopic for a state without document rows: each document's counts are obtained in
// turn from DocumentCounts, and the terms are grouped by document as they are there.
double SumOverDocumentsPerTopic(const CountState& state, int32_t docs, int32_t topics,
                                const double* prior) {
  std::vector<double> at_zero(static_cast<size_t>(topics));
  for (int32_t c = 0; c < topics; ++c) at_zero[static_cast<size_t>(c)] = std::lgamma(prior[c]);
  DocumentCounts counts(state, topics);
  double sum = 0.0;
  for (int32_t m = 0; m < docs; ++m) {
    const int32_t* row = counts.Row(m);
    double row_sum = 0.0;
    for (int32_t k : counts.Topics()) {
      row_sum += std::lgamma(row[k] + prior[k]) - at_zero[static_cast<size_t>(k)];
    }
    sum += row_sum;
  }
  return sum;
}

void EmitLine(const char* head, int32_t iteration, double value) {
  std::string line = head;
  AppendInt(line, iteration);
  line += ": ";
  AppendFixed6(line, value);
  line += '\n';
  Emit(line);
}

}  // namespace

// Adds log p(words | topics) and log p(topics), then divides by the number of tokens. The topic
// and document totals must agree with the count tables, since the totals enter through the
// normalisers and the cells through the sums.
std::optional<double> TrainingLogLikelihoodPerToken(const TopicModel& model) {
  const int32_t docs = model.ndocs;
  const int32_t words = model.nwords;
  const int32_t topics = model.ntopics;
  // 64 bits, since the document lengths together may exceed what an int32_t holds.
  int64_t tokens = 0;
  for (int32_t m = 0; m < docs; ++m) tokens += model.trained.doc_total[static_cast<size_t>(m)];
  if (tokens <= 0) return std::nullopt;
  const double* topic_alpha = internal::AsymmetricAlpha(model.topic_alpha, topics);
  const double alpha = internal::CommonAlpha(model.topic_alpha, model.alpha, topics);
  const double beta = model.beta;
  const double v_beta = words * beta;
  const double k_alpha = internal::AlphaSum(model.topic_alpha, model.alpha, topics);

  // The entries of 0 cancel against the normalisers' lgamma(b) and lgamma(a) terms.
  double word_part = topics * std::lgamma(v_beta);
  // Worked for one topic over two words with beta 1 and counts 3 and 0: lgamma(2) + (lgamma(4) -
  // lgamma(1)) - lgamma(5) = log(6/24) = log(1/4). That is the chance of drawing the same word
  // three times, 1/2 * 2/3 * 3/4.
  word_part += SumOverCounts(model.trained.word_topic_count, words, topics, LogGammaOfCount(beta));
  for (int32_t k = 0; k < topics; ++k) {
    word_part -= std::lgamma(model.trained.topic_total[static_cast<size_t>(k)] + v_beta);
  }
  double doc_part = docs * std::lgamma(k_alpha);
  const CountState& state = model.trained;
  // A null topic_alpha means one alpha for all topics, which allows the lookup table; otherwise
  // each topic brings its own prior. Within each case, the state's storage decides whether rows
  // are read directly or document by document.
  if (topic_alpha == nullptr) {
    doc_part += state.has_document_rows()
                    ? SumOverCounts(state.doc_topic_count, docs, topics, LogGammaOfCount(alpha))
                    : SumOverDocuments(state, docs, topics, LogGammaOfCount(alpha));
  } else {
    doc_part += state.has_document_rows()
                    ? SumOverCountsPerTopic(state.doc_topic_count, docs, topics, topic_alpha)
                    : SumOverDocumentsPerTopic(state, docs, topics, topic_alpha);
  }
  // An empty document takes away the same lgamma(k_alpha) that was added for it above, so it
  // leaves the sum unchanged.
  for (int32_t m = 0; m < docs; ++m) {
    doc_part -= std::lgamma(model.trained.doc_total[static_cast<size_t>(m)] + k_alpha);
  }
  return (word_part + doc_part) / static_cast<double>(tokens);
}

// The word probabilities come from the trained counts alone, while the topic shares of a document
// come from its own new counts. Words are taken from docs, whose ids index the trained table, not
// from local_docs.
std::optional<double> HeldOutLogLikelihoodPerToken(const TopicModel& model) {
  const int32_t topics = model.ntopics;
  const double* topic_alpha = internal::AsymmetricAlpha(model.topic_alpha, topics);
  const double alpha = internal::CommonAlpha(model.topic_alpha, model.alpha, topics);
  const double beta = model.beta;
  const double k_alpha = internal::AlphaSum(model.topic_alpha, model.alpha, topics);
  // The denominators depend on the topic only, so they are computed once for all words.
  std::vector<double> phi_denominator(static_cast<size_t>(topics));
  for (int32_t k = 0; k < topics; ++k) {
    phi_denominator[static_cast<size_t>(k)] =
        model.trained.topic_total[static_cast<size_t>(k)] + model.nwords * beta;
  }
  std::vector<double> theta(static_cast<size_t>(topics));
  DocumentCounts document_counts(model.new_docs, topics);
  int64_t tokens = 0;
  double sum = 0.0;
  for (int32_t m = 0; m < model.new_ndocs; ++m) {
    const std::vector<int32_t>& words = model.new_corpus->docs[static_cast<size_t>(m)]->words;
    // An empty document has no word to score and adds nothing to either the sum or the token
    // count.
    if (words.empty()) continue;
    const int32_t* counts = document_counts.Row(m);
    const double theta_denominator = k_alpha + model.new_docs.doc_total[static_cast<size_t>(m)];
    // With two topics, alpha 0.5 and counts 3 and 0, the denominator is 1 + 3 = 4 and the shares
    // are 3.5/4 = 0.875 and 0.5/4 = 0.125.
    for (int32_t k = 0; k < topics; ++k) {
      theta[static_cast<size_t>(k)] =
          (counts[k] + (topic_alpha == nullptr ? alpha : topic_alpha[k])) / theta_denominator;
    }
    for (int32_t g : words) {
      const int32_t* word_counts = model.trained.word_topic_count[g];
      // The topic is summed out before the logarithm is taken, so a token's own assignment counts
      // only through theta.
      double p = 0.0;
      for (int32_t k = 0; k < topics; ++k) {
        p += theta[static_cast<size_t>(k)] *
             ((word_counts[k] + beta) / phi_denominator[static_cast<size_t>(k)]);
      }
      sum += std::log(p);
    }
    tokens += static_cast<int64_t>(words.size());
  }
  // Reached with 0 when there are no new documents or all are empty; the return avoids 0/0.
  if (tokens == 0) return std::nullopt;
  return sum / static_cast<double>(tokens);
}

std::optional<double> EmitTrainingLogLikelihood(const TopicModel& model, int32_t iteration) {
  std::optional<double> value = TrainingLogLikelihoodPerToken(model);
  if (value) EmitLine("Log-likelihood per token at iteration ", iteration, *value);
  return value;
}

std::optional<double> EmitHeldOutLogLikelihood(const TopicModel& model, int32_t iteration) {
  std::optional<double> value = HeldOutLogLikelihoodPerToken(model);
  if (value) EmitLine("Held-out log-likelihood per token at iteration ", iteration, *value);
  return value;
}

}  // namespace torvane
