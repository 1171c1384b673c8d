// The fast exact draw of one token's topic over dense count rows, shared by estimation and
// inference (and callable from worker threads). It takes the same single number of the
// generator and picks the topic that the one-topic-at-a-time scan of the running sums picks;
// only the order of the arithmetic differs, so the two can part only where the scaled draw lies
// within rounding of a running sum:
//  - the document's denominator (n_m + K alpha) is common to every topic and positive, so it is
//    left out: it scales the weights and the scaled draw alike;
//  - what does not depend on the word is kept in a K-array that is refreshed for the two
//    topics a token changes, never divided anew per token and topic: each topic's
//    1 / (n_k + V beta) (DenseDraw), or the document's factor (n_mk + alpha) / (n_k + V beta)
//    (DenseResampleRun, which then reads one row of counts and one of doubles per token);
//  - up to 32 topics every running sum is kept (in registers, with the factors) and the topic
//    is the number of them the scaled draw passes; up to 128 every weight is kept, the block
//    of 16 topics is the number of block sums the draw passes and the topic the number of
//    that block's running sums it passes; above, the weights are summed per
//    block of topics (at most kDenseMaxBlocks blocks; blocks of 16 four at a time), the block
//    is found by bisection over the block sums, and only that block's weights are summed again
//    one by one.
// Up to 128 topics a run makes the next token's weights while the current token is drawn,
// from the counts without the current token's new topic, and then changes that one topic's
// weight in the sums (DenseResampleRun): the only step left between two draws is one weight.
// The weights run four at a time with AVX2 where the processor has it, chosen at run time; the
// plain path sums blocks one weight at a time. Internal to the engine. Nothing global is read
// or written but the rows and arrays passed in.
//
// Sweeping a document's tokens (the loops of estimation and inference):
//   1. Only when DensePriorsUsable(alpha, beta, V beta) holds; otherwise use the literal-order
//      sums of engine/topic_weights.h, which keep the document's denominator.
//   2. terms = MakeDenseTerms(alpha, beta, K, V beta) once per sweep (inference: set
//      counts_add_in_int32 from CountsAddInInt32 once the new counts are made).
//   3. At each document, DenseStartDocument(tables, terms) with the document's row and a
//      K-array of factors; then DenseResampleRun over its tokens in order (in runs of any
//      length), with one draw of 0..32767 per token taken in the tokens' order. The run moves
//      the tokens and keeps the factors.
//
// Drawing between one's own count updates (for instance a worker thread with its own totals):
//   1. As above.
//   2. Keep reciprocals[k] == TopicReciprocal(total_k, V beta) for every k, where total_k is
//      the topic total the weights must see (for inference the new plus the trained total,
//      TopicReciprocal(trained_k, new_k, V beta)). After taking the token out of topic `old`,
//      refresh reciprocals[old]; after counting it under the drawn topic, refresh that entry.
//   3. Call DenseDraw(rows, terms, r), the token already taken out of the rows, which are only
//      read.
#ifndef TORVANE_ENGINE_DENSE_KERNEL_H_
#define TORVANE_ENGINE_DENSE_KERNEL_H_

#include <cstddef>
#include <cstdint>

namespace torvane::internal {

inline constexpr int32_t kDenseMaxBlocks = 64;

// The priors and the layout of the topics in blocks; made once per sweep by MakeDenseTerms.
struct DenseTerms {
  double alpha;
  double beta;
  double v_beta;        // V beta; read only by DenseStartDocument and DenseResampleRun
  int32_t topic_count;  // K >= 1
  int32_t block_size;   // topics per block, a multiple of 4
  int32_t blocks;       // ceil(K / block_size) <= kDenseMaxBlocks
  // Inference: the caller promises that every trained plus new count it passes sums within
  // 32 bits (see CountsAddInInt32), so the kernel may add them as integers.
  bool counts_add_in_int32;
  // K values when the prior differs between topics (alpha_k in place of alpha in every weight);
  // null when every topic has `alpha`. Not owned.
  const double* topic_alpha = nullptr;
};

DenseTerms MakeDenseTerms(double alpha, double beta, int32_t topic_count, double v_beta = 0.0,
                          const double* topic_alpha = nullptr);

// The prior of topic k.
inline double AlphaOf(const DenseTerms& terms, int32_t k) {
  return terms.topic_alpha == nullptr ? terms.alpha : terms.topic_alpha[k];
}

// True when alpha and beta lie in [1e-60, 1e60] and V beta is finite. Then every weight, with or
// without the document's denominator, is a normal double, and the reordered sums differ from
// the literal ones by rounding only (relative error about K * 2^-53).
bool DensePriorsUsable(double alpha, double beta, double v_beta);

// True when the trained and new topic totals make every sum of a trained and a new word count
// fit in 32 bits: a word's count never exceeds its topic's total, and tokens only move between
// new topics, so the highest trained total plus all new tokens bounds every such sum for the
// whole sweep. Then DenseTerms::counts_add_in_int32 may be set.
bool CountsAddInInt32(const int32_t* trained_totals, const int32_t* new_totals,
                      int32_t topic_count);

inline double TopicReciprocal(int32_t total, double v_beta) { return 1.0 / (total + v_beta); }

// The inference form: the new and the trained totals added in double precision, as the weights
// of a new token add them.
inline double TopicReciprocal(int32_t trained_total, int32_t new_total, double v_beta) {
  return 1.0 / ((static_cast<double>(new_total) + static_cast<double>(trained_total)) + v_beta);
}

// (n_mk + alpha) / (n_k + V beta), and its inference form over the new plus the trained total.
inline double DocumentFactor(int32_t doc_count, int32_t total, double alpha, double v_beta) {
  return (doc_count + alpha) / (total + v_beta);
}
inline double DocumentFactor(int32_t doc_count, int32_t trained_total, int32_t new_total,
                             double alpha, double v_beta) {
  return (doc_count + alpha) /
         ((static_cast<double>(new_total) + static_cast<double>(trained_total)) + v_beta);
}

// The rows one token's weights are made of, each of K entries.
struct DenseRows {
  const int32_t* word_counts;      // the word's topic counts (inference: the trained word's)
  const int32_t* new_word_counts;  // inference: the local word's new counts; estimation: null
  const int32_t* doc_counts;       // the document's topic counts
  const double* reciprocals;       // 1 / (n_k + V beta), see above
};

// The topic of draw r (0..32767) under the weights
//   w[k] = ((n_wk [+ n'_wk]) + beta) * reciprocals[k] * (n_mk + alpha),
// that is the smallest k whose running sum exceeds (r * 2^-15) * (w[0] + ... + w[K-1]). When the
// total is not a positive finite number (counts that break the invariants) the topic is the
// uniform one of the same draw. The result lies in 0..K-1.
int32_t DenseDraw(const DenseRows& rows, const DenseTerms& terms, int32_t r);

// The same through the portable path, whatever the processor; for tests and benchmarks.
int32_t DenseDrawPlain(const DenseRows& rows, const DenseTerms& terms, int32_t r);

// The rows a token's weights read in the document form, each of K entries.
struct DenseFactorRows {
  const int32_t* word_counts;      // the word's topic counts (inference: the trained word's)
  const int32_t* new_word_counts;  // inference: the local word's new counts; estimation: null
  const double* factors;           // the document's factors, DocumentFactor of each topic
};

// The tables a document's tokens read and change in the document form.
struct DenseTables {
  int32_t* word_rows;           // the changing word counts (inference: the new ones, by local id)
  size_t word_stride;           // entries from one row of word_rows to the next (>= K)
  const int32_t* trained_rows;  // inference: the trained word counts; estimation: null
  size_t trained_stride;
  int32_t* topic_totals;          // n_k (inference: the new totals n'_k)
  const int32_t* trained_totals;  // inference: the trained totals n_k; estimation: null
  int32_t* doc_counts;            // the document's topic counts
  double* factors;                // K: the document's factors, kept by the calls below
};

// Tokens of one document, in the order they are resampled.
struct DenseTokenRun {
  const int32_t* words;          // each token's row of word_rows (inference: its local id)
  const int32_t* trained_words;  // inference: each token's row of trained_rows; else null
  int32_t* topics;               // each token's topic, replaced by the drawn one
  const int32_t* draws;          // each token's draw of 0..32767
  int32_t count;
};

// Sets factors[k] = DocumentFactor of every topic from the document's counts and the totals.
void DenseStartDocument(const DenseTables& tables, const DenseTerms& terms);

// Resamples the run's tokens in order, the factors current for the document. For each: takes
// it out of its topic in its word row, the document row and the totals, refreshes that
// factor, draws with its draw under w[k] = ((n_wk [+ n'_wk]) + beta) * factors[k] (the rule
// of DenseDraw), counts it under the drawn topic (0..K-1), refreshes that factor and stores
// the topic. The document's length is left alone: each token leaves it and comes back, and the
// draw does not read it. Counts are rewritten in the width the kernel reads them, so a token's
// loads need not wait for the last token's stores to reach the cache.
void DenseResampleRun(const DenseTables& tables, const DenseTerms& terms, const DenseTokenRun& run);

// The same through the portable path, whatever the processor; for tests and benchmarks.
void DenseResampleRunPlain(const DenseTables& tables, const DenseTerms& terms,
                           const DenseTokenRun& run);

// "avx2" or "plain": the path DenseDraw and DenseResampleRun take on this processor.
const char* DenseKernelName();

}  // namespace torvane::internal

#endif  // TORVANE_ENGINE_DENSE_KERNEL_H_
