// The running sums of the topic weights for one token. Where the processor has vector units
// the weights of two topics are computed at once, and then added to the sum one after the
// other: every operation is the same IEEE operation as in a one-topic-at-a-time loop, so the
// sums, and the topics drawn from them, are bit for bit those of that loop. Internal to the
// engine.
#ifndef TORVANE_ENGINE_TOPIC_WEIGHTS_H_
#define TORVANE_ENGINE_TOPIC_WEIGHTS_H_

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace torvane::internal {

// The constants of one token's weights.
struct WeightTerms {
  double alpha;
  double beta;
  double v_beta;           // V * beta, V of the trained model
  double doc_denominator;  // n_m + K * alpha, n_m the document's length without the token
  // K values when the prior differs between topics: alpha_k in place of alpha, and
  // doc_denominator n_m + the sum of alpha_k. Null when every topic has alpha. Not owned.
  const double* topic_alpha = nullptr;
};

// The prior of topic k.
inline double AlphaOf(const WeightTerms& terms, int32_t k) {
  return terms.topic_alpha == nullptr ? terms.alpha : terms.topic_alpha[k];
}

#if defined(__SSE2__)
inline __m128d TwoAlphas(const WeightTerms& terms, int32_t k) {
  return terms.topic_alpha == nullptr ? _mm_set1_pd(terms.alpha)
                                      : _mm_loadu_pd(terms.topic_alpha + k);
}
#endif

#if defined(__SSE2__)
inline __m128d LoadTwoCounts(const int32_t* counts) {
  return _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(counts)));
}

// Adds the two weights of `pair` to `*sum` in order, storing each running sum.
inline void AddPair(__m128d pair, double* sum, double* sums) {
  *sum += _mm_cvtsd_f64(pair);
  sums[0] = *sum;
  *sum += _mm_cvtsd_f64(_mm_unpackhi_pd(pair, pair));
  sums[1] = *sum;
}
#endif

// sums[k] = w[0] + ... + w[k], added left to right, with the weight of topic k
// w[k] = ((n_wk + beta) / (n_k + V beta)) * (n_mk + alpha) / (n_m + K alpha) evaluated in this
// order; saved runs were made with it.
inline void EstimationRunningSums(const int32_t* word_counts, const int32_t* topic_total,
                                  const int32_t* doc_counts, const WeightTerms& terms,
                                  int32_t topic_count, double* sums) {
  double sum = 0.0;
  int32_t k = 0;
#if defined(__SSE2__)
  const __m128d beta = _mm_set1_pd(terms.beta);
  const __m128d v_beta = _mm_set1_pd(terms.v_beta);
  const __m128d doc_denominator = _mm_set1_pd(terms.doc_denominator);
  for (; k + 2 <= topic_count; k += 2) {
    const __m128d word_part = _mm_div_pd(_mm_add_pd(LoadTwoCounts(word_counts + k), beta),
                                         _mm_add_pd(LoadTwoCounts(topic_total + k), v_beta));
    const __m128d doc_part = _mm_add_pd(LoadTwoCounts(doc_counts + k), TwoAlphas(terms, k));
    AddPair(_mm_div_pd(_mm_mul_pd(word_part, doc_part), doc_denominator), &sum, sums + k);
  }
#endif
  for (; k < topic_count; ++k) {
    sum += ((word_counts[k] + terms.beta) / (topic_total[k] + terms.v_beta)) *
           (doc_counts[k] + AlphaOf(terms, k)) / terms.doc_denominator;
    sums[k] = sum;
  }
}

// The same for a new token. The word's trained and new counts are added, and so are the topic
// totals, in double precision (exact for 32-bit counts, and free of integer overflow):
// w[k] = ((n_gk + n'_lk) + beta) / ((n'_k + n_k) + V beta) * (n'_mk + alpha) / (n'_m + K alpha).
inline void InferenceRunningSums(const int32_t* trained_word_counts, const int32_t* new_word_counts,
                                 const int32_t* trained_topic_total, const int32_t* new_topic_total,
                                 const int32_t* doc_counts, const WeightTerms& terms,
                                 int32_t topic_count, double* sums) {
  double sum = 0.0;
  int32_t k = 0;
#if defined(__SSE2__)
  const __m128d beta = _mm_set1_pd(terms.beta);
  const __m128d v_beta = _mm_set1_pd(terms.v_beta);
  const __m128d doc_denominator = _mm_set1_pd(terms.doc_denominator);
  for (; k + 2 <= topic_count; k += 2) {
    const __m128d word_count =
        _mm_add_pd(LoadTwoCounts(trained_word_counts + k), LoadTwoCounts(new_word_counts + k));
    const __m128d topic_count_k =
        _mm_add_pd(LoadTwoCounts(new_topic_total + k), LoadTwoCounts(trained_topic_total + k));
    const __m128d word_part =
        _mm_div_pd(_mm_add_pd(word_count, beta), _mm_add_pd(topic_count_k, v_beta));
    const __m128d doc_part = _mm_add_pd(LoadTwoCounts(doc_counts + k), TwoAlphas(terms, k));
    AddPair(_mm_div_pd(_mm_mul_pd(word_part, doc_part), doc_denominator), &sum, sums + k);
  }
#endif
  for (; k < topic_count; ++k) {
    const double word_count =
        static_cast<double>(trained_word_counts[k]) + static_cast<double>(new_word_counts[k]);
    const double topic_count_k =
        static_cast<double>(new_topic_total[k]) + static_cast<double>(trained_topic_total[k]);
    sum += ((word_count + terms.beta) / (topic_count_k + terms.v_beta)) *
           (doc_counts[k] + AlphaOf(terms, k)) / terms.doc_denominator;
    sums[k] = sum;
  }
}

}  // namespace torvane::internal

#endif  // TORVANE_ENGINE_TOPIC_WEIGHTS_H_
