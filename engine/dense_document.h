// A document's tokens resampled by the dense weights, the one loop of every dense sampler: the
// kernel's form (draws taken a run of tokens ahead) and the literal-order form for priors the
// kernel does not take. Internal to the engine.
#ifndef TORVANE_ENGINE_DENSE_DOCUMENT_H_
#define TORVANE_ENGINE_DENSE_DOCUMENT_H_

#include <algorithm>
#include <cstdint>

#include "engine/dense_kernel.h"
#include "engine/sampler_tables.h"
#include "engine/topic_draw.h"
#include "engine/topic_prior.h"
#include "engine/topic_weights.h"

namespace torvane::internal {

// True when the dense kernel takes the tables' priors: DensePriorsUsable at the least and at
// the largest alpha of the topics.
inline bool DensePriorsUsable(const SamplerTables& tables) {
  const int32_t k = tables.topic_count;
  return DensePriorsUsable(LeastAlpha(tables.alpha, tables.topic_alpha, k), tables.beta,
                           tables.v_beta) &&
         DensePriorsUsable(MostAlpha(tables.alpha, tables.topic_alpha, k), tables.beta,
                           tables.v_beta);
}

// Resamples the `length` tokens of words[], topics[] in order through the kernel, the factors
// of `tables` current for the document (DenseStartDocument). The draws are taken kRun tokens
// ahead, draw(draws, count) filling one number of 0..32767 per token in the tokens' order; with
// `row_of_word` (inference over two rows) each token's trained row is gathered beside its run.
template <int32_t kRun, bool kGather, typename Draw>
inline void ResampleRuns(const DenseTables& tables, const DenseTerms& terms, const int32_t* words,
                         const int32_t* row_of_word, int32_t* topics, int32_t length, Draw& draw) {
  int32_t draws[kRun];
  int32_t trained_run[kGather ? kRun : 1];
  for (int32_t at = 0; at < length; at += kRun) {
    const int32_t count = std::min(kRun, length - at);
    if constexpr (kGather) {
      for (int32_t i = 0; i < count; ++i) trained_run[i] = row_of_word[words[at + i]];
    }
    draw(draws, count);
    DenseResampleRun(tables, terms,
                     {words + at, kGather ? trained_run : nullptr, topics + at, draws, count});
  }
}

template <int32_t kRun, typename Draw>
inline void DenseResampleDocument(const DenseTables& tables, const DenseTerms& terms,
                                  const int32_t* words, const int32_t* row_of_word, int32_t* topics,
                                  int32_t length, Draw&& draw) {
  if (row_of_word != nullptr) {
    ResampleRuns<kRun, true>(tables, terms, words, row_of_word, topics, length, draw);
  } else {
    ResampleRuns<kRun, false>(tables, terms, words, nullptr, topics, length, draw);
  }
}

// Resamples the `length` tokens of document m (words[], topics[]) in order in the literal
// order of the weights, against the topic totals `totals` (the own ones, or a part's copy):
// each token leaves its topic, the running sums of its weights fill `sums` (K), the topic of
// the draw uniform() in [0, 1) is counted and stored.
template <typename Uniform>
inline void LiteralResampleDocument(const SamplerTables& tables, int32_t m, const int32_t* words,
                                    int32_t* topics, int32_t length, int32_t* totals, double* sums,
                                    Uniform&& uniform) {
  const int32_t topic_count = tables.topic_count;
  const double k_alpha = AlphaSum(tables.alpha, tables.topic_alpha, topic_count);
  const bool weights_nonnegative =
      LeastAlpha(tables.alpha, tables.topic_alpha, topic_count) >= 0.0 && tables.beta >= 0.0;
  int32_t* doc_counts = (*tables.doc_counts)[m];
  int32_t& doc_length = (*tables.doc_total)[static_cast<size_t>(m)];
  for (int32_t n = 0; n < length; ++n) {
    const int32_t w = words[n];
    const int32_t old = topics[n];
    int32_t* word_counts = (*tables.own_word_counts)[w];
    --word_counts[old];
    --doc_counts[old];
    --totals[old];
    --doc_length;
    const WeightTerms terms = {tables.alpha, tables.beta, tables.v_beta, doc_length + k_alpha,
                               tables.topic_alpha};
    if (tables.base_word_counts == nullptr) {
      EstimationRunningSums(word_counts, totals, doc_counts, terms, topic_count, sums);
    } else {
      InferenceRunningSums((*tables.base_word_counts)[tables.base_row_of_word[w]], word_counts,
                           tables.base_topic_total->data(), totals, doc_counts, terms, topic_count,
                           sums);
    }
    const int32_t k = TopicFromSums(sums, topic_count, uniform(), weights_nonnegative);
    ++word_counts[k];
    ++doc_counts[k];
    ++totals[k];
    ++doc_length;
    topics[n] = k;
  }
}

}  // namespace torvane::internal

#endif  // TORVANE_ENGINE_DENSE_DOCUMENT_H_
