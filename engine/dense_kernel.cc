#include "engine/dense_kernel.h"

#include <algorithm>
#include <limits>

#include "engine/topic_draw.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TORVANE_DENSE_AVX2 1
#endif

namespace torvane::internal {
namespace {

constexpr double kLowestPrior = 1e-60;
constexpr double kHighestPrior = 1e60;

// Inlined into each path, so the AVX2 one runs them in its own encoding (calling plain SSE code
// with the upper vector halves in use costs a state transition per call).
#define TORVANE_DENSE_INLINE __attribute__((always_inline)) inline
#define TORVANE_AVX2 __attribute__((target("avx2"), always_inline)) inline

// Smallest j with u < sums[j] over non-decreasing sums, `count` when there is none.
TORVANE_DENSE_INLINE int32_t FirstAbove(const double* sums, int32_t count, double u) {
  const double* first = sums;
  int32_t remaining = count;
  while (remaining > 1) {
    const int32_t half = remaining / 2;
    first = first[half - 1] <= u ? first + half : first;
    remaining -= half;
  }
  return static_cast<int32_t>(first - sums) + (*first <= u ? 1 : 0);
}

// The two forms of a token's weights, as sources of one weight (k) or four (k..k+3):
//  - RowSource: ((n_wk [+ n'_wk]) + beta) * reciprocals[k] * (n_mk + alpha), for DenseDraw;
//  - FactorSource: ((n_wk [+ n'_wk]) + beta) * factors[k], the document's part made once per
//    document and kept as its tokens move (DenseResample), so the topic loop reads one row
//    of counts and one of doubles.
// Masked loads read only the lanes of `mask` (the others weigh 0: their reciprocal or factor
// reads as 0), so no row needs to extend past its last topic.
template <bool kInference>
struct RowSource {
  const DenseRows& rows;
  const DenseTerms& terms;

  TORVANE_DENSE_INLINE double One(int32_t k) const {
    double word = rows.word_counts[k];
    if constexpr (kInference) word += static_cast<double>(rows.new_word_counts[k]);
    return ((word + terms.beta) * rows.reciprocals[k]) * (rows.doc_counts[k] + terms.alpha);
  }

#if defined(TORVANE_DENSE_AVX2)
  template <bool kMasked>
  TORVANE_AVX2 __m256d Four(int32_t k, __m128i mask) const;
#endif
};

template <bool kInference>
struct FactorSource {
  const DenseFactorRows& rows;
  const DenseTerms& terms;

  TORVANE_DENSE_INLINE double One(int32_t k) const {
    double word = rows.word_counts[k];
    if constexpr (kInference) word += static_cast<double>(rows.new_word_counts[k]);
    return (word + terms.beta) * rows.factors[k];
  }

#if defined(TORVANE_DENSE_AVX2)
  template <bool kMasked>
  TORVANE_AVX2 __m256d Four(int32_t k, __m128i mask) const;
#endif
};

// Finds the topic once the cumulative block sums are known. The block is the first whose
// cumulative sum exceeds u; inside it the weights are added one by one onto the sum of the
// blocks before. Summed that way the block may end a rounding step short of its cumulative
// sum; a draw in that sliver belongs to the block's last topic.
template <typename Source>
TORVANE_DENSE_INLINE int32_t FindTopic(const Source& source, const double* cumulative, int32_t r) {
  const DenseTerms& terms = source.terms;
  const int32_t topic_count = terms.topic_count;
  const int32_t blocks = terms.blocks;
  const double total = cumulative[blocks - 1];
  if (!(total > 0.0 && total <= std::numeric_limits<double>::max())) [[unlikely]] {
    return UniformTopic(r, topic_count);
  }
  const double u = (r * kRandomScale) * total;
  int32_t j = FirstAbove(cumulative, blocks, u);
  if (j >= blocks) [[unlikely]]
    j = blocks - 1;
  double sum = j > 0 ? cumulative[j - 1] : 0.0;
  int32_t k = j * terms.block_size;
  const int32_t last = std::min(topic_count, k + terms.block_size) - 1;
  for (; k < last; ++k) {
    sum += source.One(k);
    if (u < sum) return k;
  }
  return last;
}

template <typename Source>
TORVANE_DENSE_INLINE int32_t DrawPlainFrom(const Source& source, int32_t r) {
  const DenseTerms& terms = source.terms;
  double cumulative[kDenseMaxBlocks];
  double running = 0.0;
  int32_t k = 0;
  for (int32_t j = 0; j < terms.blocks; ++j) {
    const int32_t end = std::min(terms.topic_count, k + terms.block_size);
    double block = 0.0;
    for (; k < end; ++k) block += source.One(k);
    running += block;
    cumulative[j] = running;
  }
  return FindTopic(source, cumulative, r);
}

// Asks for the cache lines of topics k..end-1 of `row` (null: none).
TORVANE_DENSE_INLINE void PrefetchTopics(const int32_t* row, int32_t k, int32_t end) {
  if (row == nullptr) return;
  for (; k < end; k += 16) __builtin_prefetch(row + k, 0, 3);
}

#if defined(TORVANE_DENSE_AVX2)

// Topic counts up to which the AVX2 path keeps every running sum (on the stack) instead of block
// sums: one pass over the rows and a count of the sums the draw passes, no second look at the
// weights and no branch that depends on the draw.
constexpr int32_t kFusedMaxTopics = 128;

// Lanes below `count` (1..4) set, for the masked loads of a row's last topics.
TORVANE_AVX2 __m128i LaneMask(int32_t count) {
  return _mm_cmpgt_epi32(_mm_set1_epi32(count), _mm_setr_epi32(0, 1, 2, 3));
}

template <bool kMasked>
TORVANE_AVX2 __m128i LoadCounts(const int32_t* at, __m128i mask) {
  if constexpr (kMasked) return _mm_maskload_epi32(at, mask);
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

template <bool kMasked>
TORVANE_AVX2 __m256d LoadDoubles(const double* at, __m128i mask) {
  if constexpr (kMasked) return _mm256_maskload_pd(at, _mm256_cvtepi32_epi64(mask));
  return _mm256_loadu_pd(at);
}

// The word's counts of four topics as doubles (inference: the trained plus the new counts;
// where the caller promised their sums fit in 32 bits, one integer add replaces a conversion).
template <bool kInference, bool kMasked>
TORVANE_AVX2 __m256d WordCounts(const int32_t* word_counts, const int32_t* new_word_counts,
                                const DenseTerms& terms, int32_t k, __m128i mask) {
  const __m128i word = LoadCounts<kMasked>(word_counts + k, mask);
  if constexpr (kInference) {
    const __m128i fresh = LoadCounts<kMasked>(new_word_counts + k, mask);
    if (terms.counts_add_in_int32) return _mm256_cvtepi32_pd(_mm_add_epi32(word, fresh));
    return _mm256_add_pd(_mm256_cvtepi32_pd(word), _mm256_cvtepi32_pd(fresh));
  }
  return _mm256_cvtepi32_pd(word);
}

template <bool kInference>
template <bool kMasked>
TORVANE_AVX2 __m256d RowSource<kInference>::Four(int32_t k, __m128i mask) const {
  const __m256d word =
      WordCounts<kInference, kMasked>(rows.word_counts, rows.new_word_counts, terms, k, mask);
  const __m256d doc = _mm256_cvtepi32_pd(LoadCounts<kMasked>(rows.doc_counts + k, mask));
  const __m256d word_part = _mm256_mul_pd(_mm256_add_pd(word, _mm256_set1_pd(terms.beta)),
                                          LoadDoubles<kMasked>(rows.reciprocals + k, mask));
  return _mm256_mul_pd(word_part, _mm256_add_pd(doc, _mm256_set1_pd(terms.alpha)));
}

template <bool kInference>
template <bool kMasked>
TORVANE_AVX2 __m256d FactorSource<kInference>::Four(int32_t k, __m128i mask) const {
  const __m256d word =
      WordCounts<kInference, kMasked>(rows.word_counts, rows.new_word_counts, terms, k, mask);
  return _mm256_mul_pd(_mm256_add_pd(word, _mm256_set1_pd(terms.beta)),
                       LoadDoubles<kMasked>(rows.factors + k, mask));
}

// Running sums of four weights: [w0, w0+w1, w0+w1+w2, w0+w1+w2+w3].
TORVANE_AVX2 __m256d RunningSums4(__m256d w) {
  const __m256d pairs = _mm256_add_pd(w, _mm256_shuffle_pd(_mm256_setzero_pd(), w, 0));
  const __m256d low_pair = _mm256_permute2f128_pd(_mm256_permute_pd(pairs, 0xF), pairs, 0x08);
  return _mm256_add_pd(pairs, low_pair);
}

// K <= kFusedMaxTopics: every running sum is kept, and the topic is the number of running
// sums that do not exceed the scaled draw (the sums never fall, so that is the first one above
// it). A draw that rounding puts at the total belongs to the last topic.
template <typename Source>
TORVANE_AVX2 int32_t DrawFused(const Source& source, int32_t r) {
  const int32_t topic_count = source.terms.topic_count;
  alignas(32) double sums[kFusedMaxTopics];
  __m256d carry = _mm256_setzero_pd();
  int32_t k = 0;
  for (; k + 4 <= topic_count; k += 4) {
    const __m256d running = RunningSums4(source.template Four<false>(k, __m128i{}));
    _mm256_store_pd(sums + k, _mm256_add_pd(running, carry));
    carry = _mm256_add_pd(carry, _mm256_permute4x64_pd(running, 0xFF));
  }
  if (k < topic_count) {
    const __m256d running = RunningSums4(source.template Four<true>(k, LaneMask(topic_count - k)));
    _mm256_store_pd(sums + k, _mm256_add_pd(running, carry));
    carry = _mm256_add_pd(carry, _mm256_permute4x64_pd(running, 0xFF));
    k += 4;
  }
  const double total = _mm256_cvtsd_f64(carry);
  if (!(total > 0.0 && total <= std::numeric_limits<double>::max())) [[unlikely]] {
    return UniformTopic(r, topic_count);
  }
  const __m256d u = _mm256_set1_pd((r * kRandomScale) * total);
  // Each passed sum subtracts -1 (an all-ones lane) from its lane's count.
  __m256i passed = _mm256_setzero_si256();
  for (int32_t j = 0; j < k; j += 4) {
    passed = _mm256_sub_epi64(
        passed, _mm256_castpd_si256(_mm256_cmp_pd(_mm256_load_pd(sums + j), u, _CMP_LE_OQ)));
  }
  const __m128i halves =
      _mm_add_epi64(_mm256_castsi256_si128(passed), _mm256_extracti128_si256(passed, 1));
  const int64_t count = _mm_cvtsi128_si64(halves) + _mm_extract_epi64(halves, 1);
  return count < topic_count ? static_cast<int32_t>(count) : topic_count - 1;
}

// More topics: block sums, bisection over them, then the one block's weights again. The next
// token's rows (`ahead`, either null) are asked for block by block, so that the requests
// spread over the pass instead of filling the cache's queue at once.
template <typename Source>
TORVANE_AVX2 int32_t DrawBlocks(const Source& source, int32_t r, const int32_t* ahead = nullptr,
                                const int32_t* ahead_trained = nullptr) {
  const DenseTerms& terms = source.terms;
  double cumulative[kDenseMaxBlocks];
  double running = 0.0;
  int32_t k = 0;
  for (int32_t j = 0; j < terms.blocks; ++j) {
    const int32_t end = std::min(terms.topic_count, k + terms.block_size);
    PrefetchTopics(ahead, k, end);
    PrefetchTopics(ahead_trained, k, end);
    __m256d block = _mm256_setzero_pd();
    for (; k + 4 <= end; k += 4) {
      block = _mm256_add_pd(block, source.template Four<false>(k, __m128i{}));
    }
    if (k < end) {
      block = _mm256_add_pd(block, source.template Four<true>(k, LaneMask(end - k)));
      k = end;
    }
    __m128d pair = _mm_add_pd(_mm256_castpd256_pd128(block), _mm256_extractf128_pd(block, 1));
    pair = _mm_add_sd(pair, _mm_unpackhi_pd(pair, pair));
    running += _mm_cvtsd_f64(pair);
    cumulative[j] = running;
  }
  return FindTopic(source, cumulative, r);
}

template <typename Source>
TORVANE_AVX2 int32_t DrawAvx2From(const Source& source, int32_t r) {
  if (source.terms.topic_count <= kFusedMaxTopics) return DrawFused(source, r);
  return DrawBlocks(source, r);
}

// Adds `change` (+1 or -1) to row[k]. The kernel reads the rows four counts at a time, and a
// load that covers a narrower store still in flight waits for that store to reach the cache
// (the token after would wait on every count this one changed): so the four counts holding k
// are rewritten as one store of the width the kernel loads, which the load then takes over.
template <int kChange>
TORVANE_AVX2 void AddToCount(int32_t* row, int32_t k, int32_t topic_count) {
  const int32_t first = k & ~3;
  if (first + 4 > topic_count) [[unlikely]] {
    row[k] += kChange;  // the last, partial group: the kernel reads it lane by lane anyway
    return;
  }
  __m128i* at = reinterpret_cast<__m128i*>(row + first);
  const __m128i lane = _mm_cmpeq_epi32(_mm_set1_epi32(k & 3), _mm_setr_epi32(0, 1, 2, 3));
  const __m128i counts = _mm_loadu_si128(at);
  _mm_storeu_si128(at, kChange > 0 ? _mm_sub_epi32(counts, lane) : _mm_add_epi32(counts, lane));
}

// values[k] = value, stored as the four doubles the kernel loads together.
TORVANE_AVX2 void SetLane(double* values, int32_t k, int32_t topic_count, double value) {
  const int32_t first = k & ~3;
  if (first + 4 > topic_count) [[unlikely]] {
    values[k] = value;
    return;
  }
  const __m256i lane =
      _mm256_cmpeq_epi64(_mm256_set1_epi64x(k & 3), _mm256_setr_epi64x(0, 1, 2, 3));
  const __m256d old = _mm256_loadu_pd(values + first);
  _mm256_storeu_pd(values + first,
                   _mm256_blendv_pd(old, _mm256_set1_pd(value), _mm256_castsi256_pd(lane)));
}

#endif  // TORVANE_DENSE_AVX2

// The document factor of topic k as the token's weights see it.
template <bool kInference>
TORVANE_DENSE_INLINE double TokenFactor(const DenseToken& token, const DenseTerms& terms,
                                        int32_t k) {
  if constexpr (kInference) {
    return DocumentFactor(token.doc_counts[k], token.trained_totals[k], token.topic_totals[k],
                          terms.alpha, terms.v_beta);
  }
  return DocumentFactor(token.doc_counts[k], token.topic_totals[k], terms.alpha, terms.v_beta);
}

template <bool kInference>
TORVANE_DENSE_INLINE DenseFactorRows TokenRows(const DenseToken& token) {
  if constexpr (kInference) {
    return {token.trained_word_counts, token.word_counts, token.factors};
  }
  return {token.word_counts, nullptr, token.factors};
}

template <bool kInference>
int32_t DrawPlain(const DenseRows& rows, const DenseTerms& terms, int32_t r) {
  return DrawPlainFrom(RowSource<kInference>{rows, terms}, r);
}

template <bool kInference>
int32_t ResamplePlain(const DenseToken& token, const DenseTerms& terms, int32_t old, int32_t r) {
  --token.word_counts[old];
  --token.doc_counts[old];
  --token.topic_totals[old];
  token.factors[old] = TokenFactor<kInference>(token, terms, old);
  PrefetchTopics(token.next_word_counts, 0, terms.topic_count);
  PrefetchTopics(token.next_trained_word_counts, 0, terms.topic_count);
  const DenseFactorRows rows = TokenRows<kInference>(token);
  const int32_t k = DrawPlainFrom(FactorSource<kInference>{rows, terms}, r);
  ++token.word_counts[k];
  ++token.doc_counts[k];
  ++token.topic_totals[k];
  token.factors[k] = TokenFactor<kInference>(token, terms, k);
  return k;
}

#if defined(TORVANE_DENSE_AVX2)

template <bool kInference>
__attribute__((target("avx2"))) int32_t DrawAvx2(const DenseRows& rows, const DenseTerms& terms,
                                                 int32_t r) {
  return DrawAvx2From(RowSource<kInference>{rows, terms}, r);
}

template <bool kInference>
__attribute__((target("avx2"))) int32_t ResampleAvx2(const DenseToken& token,
                                                     const DenseTerms& terms, int32_t old,
                                                     int32_t r) {
  const int32_t topic_count = terms.topic_count;
  AddToCount<-1>(token.word_counts, old, topic_count);
  --token.doc_counts[old];  // the kernel reads the document only through the factors
  --token.topic_totals[old];
  SetLane(token.factors, old, topic_count, TokenFactor<kInference>(token, terms, old));
  const DenseFactorRows rows = TokenRows<kInference>(token);
  const FactorSource<kInference> source{rows, terms};
  int32_t k;
  if (topic_count <= kFusedMaxTopics) {
    PrefetchTopics(token.next_word_counts, 0, topic_count);
    PrefetchTopics(token.next_trained_word_counts, 0, topic_count);
    k = DrawFused(source, r);
  } else {
    k = DrawBlocks(source, r, token.next_word_counts, token.next_trained_word_counts);
  }
  AddToCount<1>(token.word_counts, k, topic_count);
  ++token.doc_counts[k];
  ++token.topic_totals[k];
  SetLane(token.factors, k, topic_count, TokenFactor<kInference>(token, terms, k));
  return k;
}

#endif

using DrawFunction = int32_t (*)(const DenseRows&, const DenseTerms&, int32_t);
using ResampleFunction = int32_t (*)(const DenseToken&, const DenseTerms&, int32_t, int32_t);

struct Dispatch {
  DrawFunction estimation = DrawPlain<false>;
  DrawFunction inference = DrawPlain<true>;
  ResampleFunction resample_estimation = ResamplePlain<false>;
  ResampleFunction resample_inference = ResamplePlain<true>;
  const char* name = "plain";
};

Dispatch Choose() {
  Dispatch chosen;
#if defined(TORVANE_DENSE_AVX2)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) {
    chosen.estimation = DrawAvx2<false>;
    chosen.inference = DrawAvx2<true>;
    chosen.resample_estimation = ResampleAvx2<false>;
    chosen.resample_inference = ResampleAvx2<true>;
    chosen.name = "avx2";
  }
#endif
  return chosen;
}

const Dispatch& Chosen() {
  static const Dispatch dispatch = Choose();
  return dispatch;
}

}  // namespace

DenseTerms MakeDenseTerms(double alpha, double beta, int32_t topic_count, double v_beta) {
  // A multiple of 4 (one vector) topics per block, at least 8 (fewer sums to chain), at most
  // kDenseMaxBlocks blocks.
  const int64_t per_block =
      (static_cast<int64_t>(topic_count) + kDenseMaxBlocks - 1) / kDenseMaxBlocks;
  const int32_t block_size = static_cast<int32_t>(std::max<int64_t>(8, (per_block + 3) / 4 * 4));
  const int32_t blocks =
      static_cast<int32_t>((static_cast<int64_t>(topic_count) + block_size - 1) / block_size);
  return {alpha, beta, v_beta, topic_count, block_size, blocks, false};
}

bool CountsAddInInt32(const int32_t* trained_totals, const int32_t* new_totals,
                      int32_t topic_count) {
  int64_t highest_trained = 0;
  int64_t new_tokens = 0;
  for (int32_t k = 0; k < topic_count; ++k) {
    if (trained_totals[k] < 0 || new_totals[k] < 0) return false;
    highest_trained = std::max<int64_t>(highest_trained, trained_totals[k]);
    new_tokens += new_totals[k];
  }
  return highest_trained + new_tokens <= std::numeric_limits<int32_t>::max();
}

bool DensePriorsUsable(double alpha, double beta, double v_beta) {
  return alpha >= kLowestPrior && alpha <= kHighestPrior && beta >= kLowestPrior &&
         beta <= kHighestPrior && v_beta <= std::numeric_limits<double>::max();
}

int32_t DenseDraw(const DenseRows& rows, const DenseTerms& terms, int32_t r) {
  const Dispatch& dispatch = Chosen();
  return rows.new_word_counts == nullptr ? dispatch.estimation(rows, terms, r)
                                         : dispatch.inference(rows, terms, r);
}

int32_t DenseDrawPlain(const DenseRows& rows, const DenseTerms& terms, int32_t r) {
  return rows.new_word_counts == nullptr ? DrawPlain<false>(rows, terms, r)
                                         : DrawPlain<true>(rows, terms, r);
}

void DenseStartDocument(const DenseToken& token, const DenseTerms& terms) {
  for (int32_t k = 0; k < terms.topic_count; ++k) {
    token.factors[k] = token.trained_totals == nullptr ? TokenFactor<false>(token, terms, k)
                                                       : TokenFactor<true>(token, terms, k);
  }
}

int32_t DenseResample(const DenseToken& token, const DenseTerms& terms, int32_t old, int32_t r) {
  const Dispatch& dispatch = Chosen();
  return token.trained_word_counts == nullptr ? dispatch.resample_estimation(token, terms, old, r)
                                              : dispatch.resample_inference(token, terms, old, r);
}

int32_t DenseResamplePlain(const DenseToken& token, const DenseTerms& terms, int32_t old,
                           int32_t r) {
  return token.trained_word_counts == nullptr ? ResamplePlain<false>(token, terms, old, r)
                                              : ResamplePlain<true>(token, terms, old, r);
}

const char* DenseKernelName() { return Chosen().name; }

}  // namespace torvane::internal
