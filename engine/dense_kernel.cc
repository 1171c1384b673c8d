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

template <bool kInference>
TORVANE_DENSE_INLINE double Weight(const DenseRows& rows, const DenseTerms& terms, int32_t k) {
  double word = rows.word_counts[k];
  if constexpr (kInference) word += static_cast<double>(rows.new_word_counts[k]);
  return ((word + terms.beta) * rows.reciprocals[k]) * (rows.doc_counts[k] + terms.alpha);
}

// The reciprocal of topic k's total as the token's weights see it.
template <bool kInference>
TORVANE_DENSE_INLINE double TokenReciprocal(const DenseToken& token, const DenseTerms& terms,
                                            int32_t k) {
  if constexpr (kInference) {
    return TopicReciprocal(token.trained_totals[k], token.topic_totals[k], terms.v_beta);
  }
  return TopicReciprocal(token.topic_totals[k], terms.v_beta);
}

// Finds the topic once the cumulative block sums are known. The block is the first whose
// cumulative sum exceeds u; inside it the weights are added one by one onto the sum of the
// blocks before. Summed that way the block may end a rounding step short of its cumulative
// sum; a draw in that sliver belongs to the block's last topic.
template <bool kInference>
TORVANE_DENSE_INLINE int32_t FindTopic(const DenseRows& rows, const DenseTerms& terms,
                                       const double* cumulative, int32_t blocks, int32_t block_size,
                                       int32_t r) {
  const int32_t topic_count = terms.topic_count;
  const double total = cumulative[blocks - 1];
  if (!(total > 0.0 && total <= std::numeric_limits<double>::max())) [[unlikely]] {
    return UniformTopic(r, topic_count);
  }
  const double u = (r * kRandomScale) * total;
  int32_t j = FirstAbove(cumulative, blocks, u);
  if (j >= blocks) [[unlikely]]
    j = blocks - 1;
  double sum = j > 0 ? cumulative[j - 1] : 0.0;
  int32_t k = j * block_size;
  const int32_t last = std::min(topic_count, k + block_size) - 1;
  for (; k < last; ++k) {
    sum += Weight<kInference>(rows, terms, k);
    if (u < sum) return k;
  }
  return last;
}

template <bool kInference>
int32_t DrawPlain(const DenseRows& rows, const DenseTerms& terms, int32_t r) {
  const int32_t topic_count = terms.topic_count;
  const int32_t block_size = terms.block_size;
  const int32_t blocks = terms.blocks;
  double cumulative[kDenseMaxBlocks];
  double running = 0.0;
  int32_t k = 0;
  for (int32_t j = 0; j < blocks; ++j) {
    const int32_t end = std::min(topic_count, k + block_size);
    double block = 0.0;
    for (; k < end; ++k) block += Weight<kInference>(rows, terms, k);
    running += block;
    cumulative[j] = running;
  }
  return FindTopic<kInference>(rows, terms, cumulative, blocks, block_size, r);
}

#if defined(TORVANE_DENSE_AVX2)

// Topic counts up to which the AVX2 path keeps every running sum (on the stack) instead of block
// sums: one pass over the rows and a count of the sums the draw passes, no second look at the
// weights and no branch that depends on the draw.
constexpr int32_t kFusedMaxTopics = 128;

// Lanes below `count` (1..4) set, for the masked loads of a row's last topics.
__attribute__((target("avx2"))) inline __m128i LaneMask(int32_t count) {
  return _mm_cmpgt_epi32(_mm_set1_epi32(count), _mm_setr_epi32(0, 1, 2, 3));
}

template <bool kMasked>
__attribute__((target("avx2"))) inline __m128i LoadCounts(const int32_t* at, __m128i mask) {
  if constexpr (kMasked) return _mm_maskload_epi32(at, mask);
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// Four weights from topic k on. Masked: only the lanes of `mask` are read, the others weigh 0
// (their reciprocal reads as 0), so a row need not extend past its last topic.
template <bool kInference, bool kMasked = false>
__attribute__((target("avx2"))) inline __m256d FourWeights(const DenseRows& rows,
                                                           const DenseTerms& terms, __m256d alpha,
                                                           __m256d beta, int32_t k,
                                                           __m128i mask = __m128i{}) {
  const __m128i word = LoadCounts<kMasked>(rows.word_counts + k, mask);
  __m256d word_d;
  if constexpr (kInference) {
    const __m128i fresh = LoadCounts<kMasked>(rows.new_word_counts + k, mask);
    // Where the caller promised the sums fit in 32 bits, one integer add replaces a conversion.
    word_d = terms.counts_add_in_int32
                 ? _mm256_cvtepi32_pd(_mm_add_epi32(word, fresh))
                 : _mm256_add_pd(_mm256_cvtepi32_pd(word), _mm256_cvtepi32_pd(fresh));
  } else {
    word_d = _mm256_cvtepi32_pd(word);
  }
  const __m256d doc = _mm256_cvtepi32_pd(LoadCounts<kMasked>(rows.doc_counts + k, mask));
  __m256d reciprocal;
  if constexpr (kMasked) {
    reciprocal = _mm256_maskload_pd(rows.reciprocals + k, _mm256_cvtepi32_epi64(mask));
  } else {
    reciprocal = _mm256_loadu_pd(rows.reciprocals + k);
  }
  const __m256d word_part = _mm256_mul_pd(_mm256_add_pd(word_d, beta), reciprocal);
  return _mm256_mul_pd(word_part, _mm256_add_pd(doc, alpha));
}

// Running sums of four weights: [w0, w0+w1, w0+w1+w2, w0+w1+w2+w3].
__attribute__((target("avx2"))) inline __m256d RunningSums4(__m256d w) {
  const __m256d pairs = _mm256_add_pd(w, _mm256_shuffle_pd(_mm256_setzero_pd(), w, 0));
  const __m256d low_pair = _mm256_permute2f128_pd(_mm256_permute_pd(pairs, 0xF), pairs, 0x08);
  return _mm256_add_pd(pairs, low_pair);
}

// K <= kFusedMaxTopics: every running sum is kept, and the topic is the number of running
// sums that do not exceed the scaled draw (the sums never fall, so that is the first one above
// it). A draw that rounding puts at the total belongs to the last topic.
template <bool kInference>
__attribute__((target("avx2"))) int32_t DrawFusedAvx2(const DenseRows& rows,
                                                      const DenseTerms& terms, int32_t r) {
  const int32_t topic_count = terms.topic_count;
  const __m256d alpha = _mm256_set1_pd(terms.alpha);
  const __m256d beta = _mm256_set1_pd(terms.beta);
  alignas(32) double sums[kFusedMaxTopics];
  __m256d carry = _mm256_setzero_pd();
  int32_t k = 0;
  for (; k + 4 <= topic_count; k += 4) {
    const __m256d running = RunningSums4(FourWeights<kInference>(rows, terms, alpha, beta, k));
    _mm256_store_pd(sums + k, _mm256_add_pd(running, carry));
    carry = _mm256_add_pd(carry, _mm256_permute4x64_pd(running, 0xFF));
  }
  if (k < topic_count) {
    const __m128i mask = LaneMask(topic_count - k);
    const __m256d running =
        RunningSums4(FourWeights<kInference, true>(rows, terms, alpha, beta, k, mask));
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

template <bool kInference>
__attribute__((target("avx2"))) int32_t DrawAvx2(const DenseRows& rows, const DenseTerms& terms,
                                                 int32_t r) {
  if (terms.topic_count <= kFusedMaxTopics) return DrawFusedAvx2<kInference>(rows, terms, r);
  const int32_t topic_count = terms.topic_count;
  const int32_t block_size = terms.block_size;
  const int32_t blocks = terms.blocks;
  const __m256d alpha = _mm256_set1_pd(terms.alpha);
  const __m256d beta = _mm256_set1_pd(terms.beta);
  double cumulative[kDenseMaxBlocks];
  double running = 0.0;
  int32_t k = 0;
  for (int32_t j = 0; j < blocks; ++j) {
    const int32_t end = std::min(topic_count, k + block_size);
    __m256d block = _mm256_setzero_pd();
    for (; k + 4 <= end; k += 4)
      block = _mm256_add_pd(block, FourWeights<kInference>(rows, terms, alpha, beta, k));
    if (k < end) {
      block = _mm256_add_pd(
          block, FourWeights<kInference, true>(rows, terms, alpha, beta, k, LaneMask(end - k)));
      k = end;
    }
    __m128d pair = _mm_add_pd(_mm256_castpd256_pd128(block), _mm256_extractf128_pd(block, 1));
    pair = _mm_add_sd(pair, _mm_unpackhi_pd(pair, pair));
    running += _mm_cvtsd_f64(pair);
    cumulative[j] = running;
  }
  return FindTopic<kInference>(rows, terms, cumulative, blocks, block_size, r);
}

// Adds `change` (+1 or -1) to row[k]. The kernel reads the rows four counts at a time, and a
// load that covers a narrower store still in flight waits for that store to reach the cache
// (the token after would wait on every count this one changed): so the four counts holding k
// are rewritten as one store of the width the kernel loads, which the load then takes over.
template <int kChange>
__attribute__((target("avx2"))) inline void AddToCount(int32_t* row, int32_t k,
                                                       int32_t topic_count) {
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

// reciprocals[k] = value, stored as the four doubles the kernel loads together.
__attribute__((target("avx2"))) inline void SetReciprocal(double* reciprocals, int32_t k,
                                                          int32_t topic_count, double value) {
  const int32_t first = k & ~3;
  if (first + 4 > topic_count) [[unlikely]] {
    reciprocals[k] = value;
    return;
  }
  const __m256i lane =
      _mm256_cmpeq_epi64(_mm256_set1_epi64x(k & 3), _mm256_setr_epi64x(0, 1, 2, 3));
  const __m256d old = _mm256_loadu_pd(reciprocals + first);
  _mm256_storeu_pd(reciprocals + first,
                   _mm256_blendv_pd(old, _mm256_set1_pd(value), _mm256_castsi256_pd(lane)));
}

template <bool kInference>
__attribute__((target("avx2"))) int32_t ResampleAvx2(const DenseToken& token,
                                                     const DenseTerms& terms, int32_t old,
                                                     int32_t r) {
  const int32_t topic_count = terms.topic_count;
  AddToCount<-1>(token.word_counts, old, topic_count);
  AddToCount<-1>(token.doc_counts, old, topic_count);
  --token.topic_totals[old];
  SetReciprocal(token.reciprocals, old, topic_count,
                TokenReciprocal<kInference>(token, terms, old));
  const DenseRows rows =
      kInference ? DenseRows{token.trained_word_counts, token.word_counts, token.doc_counts,
                             token.reciprocals}
                 : DenseRows{token.word_counts, nullptr, token.doc_counts, token.reciprocals};
  const int32_t k = DrawAvx2<kInference>(rows, terms, r);
  AddToCount<1>(token.word_counts, k, topic_count);
  AddToCount<1>(token.doc_counts, k, topic_count);
  ++token.topic_totals[k];
  SetReciprocal(token.reciprocals, k, topic_count, TokenReciprocal<kInference>(token, terms, k));
  return k;
}

#endif

template <bool kInference>
int32_t ResamplePlain(const DenseToken& token, const DenseTerms& terms, int32_t old, int32_t r) {
  --token.word_counts[old];
  --token.doc_counts[old];
  --token.topic_totals[old];
  token.reciprocals[old] = TokenReciprocal<kInference>(token, terms, old);
  const DenseRows rows =
      kInference ? DenseRows{token.trained_word_counts, token.word_counts, token.doc_counts,
                             token.reciprocals}
                 : DenseRows{token.word_counts, nullptr, token.doc_counts, token.reciprocals};
  const int32_t k = DrawPlain<kInference>(rows, terms, r);
  ++token.word_counts[k];
  ++token.doc_counts[k];
  ++token.topic_totals[k];
  token.reciprocals[k] = TokenReciprocal<kInference>(token, terms, k);
  return k;
}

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

int32_t DenseResample(const DenseToken& token, const DenseTerms& terms, int32_t old, int32_t r) {
  const Dispatch& dispatch = Chosen();
  return token.trained_word_counts == nullptr ? dispatch.resample_estimation(token, terms, old, r)
                                              : dispatch.resample_inference(token, terms, old, r);
}

const char* DenseKernelName() { return Chosen().name; }

}  // namespace torvane::internal
