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

// Four weights from topic k on; `rows` must hold entries k..k+3.
template <bool kInference>
__attribute__((target("avx2"))) inline __m256d FourWeights(const DenseRows& rows, __m256d alpha,
                                                           __m256d beta, int32_t k) {
  __m256d word =
      _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows.word_counts + k)));
  if constexpr (kInference) {
    word = _mm256_add_pd(word, _mm256_cvtepi32_pd(_mm_loadu_si128(
                                   reinterpret_cast<const __m128i*>(rows.new_word_counts + k))));
  }
  const __m256d doc =
      _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows.doc_counts + k)));
  const __m256d word_part =
      _mm256_mul_pd(_mm256_add_pd(word, beta), _mm256_loadu_pd(rows.reciprocals + k));
  return _mm256_mul_pd(word_part, _mm256_add_pd(doc, alpha));
}

template <bool kInference>
__attribute__((target("avx2"))) int32_t DrawAvx2(const DenseRows& rows, const DenseTerms& terms,
                                                 int32_t r) {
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
      block = _mm256_add_pd(block, FourWeights<kInference>(rows, alpha, beta, k));
    if (k < end) {
      // The last topics, fewer than four: copied out with empty lanes, whose reciprocal 0
      // makes their weight 0.
      alignas(32) int32_t word[4] = {};
      alignas(32) int32_t fresh[4] = {};
      alignas(32) int32_t doc[4] = {};
      alignas(32) double reciprocal[4] = {};
      for (int32_t i = 0; k + i < end; ++i) {
        word[i] = rows.word_counts[k + i];
        if constexpr (kInference) fresh[i] = rows.new_word_counts[k + i];
        doc[i] = rows.doc_counts[k + i];
        reciprocal[i] = rows.reciprocals[k + i];
      }
      const DenseRows tail = {word, fresh, doc, reciprocal};
      block = _mm256_add_pd(block, FourWeights<kInference>(tail, alpha, beta, 0));
      k = end;
    }
    __m128d pair = _mm_add_pd(_mm256_castpd256_pd128(block), _mm256_extractf128_pd(block, 1));
    pair = _mm_add_sd(pair, _mm_unpackhi_pd(pair, pair));
    running += _mm_cvtsd_f64(pair);
    cumulative[j] = running;
  }
  return FindTopic<kInference>(rows, terms, cumulative, blocks, block_size, r);
}

#endif

using DrawFunction = int32_t (*)(const DenseRows&, const DenseTerms&, int32_t);

struct Dispatch {
  DrawFunction estimation = DrawPlain<false>;
  DrawFunction inference = DrawPlain<true>;
  const char* name = "plain";
};

Dispatch Choose() {
  Dispatch chosen;
#if defined(TORVANE_DENSE_AVX2)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) {
    chosen.estimation = DrawAvx2<false>;
    chosen.inference = DrawAvx2<true>;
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

DenseTerms MakeDenseTerms(double alpha, double beta, int32_t topic_count) {
  // A multiple of 4 (one vector) topics per block, at least 8 (fewer sums to chain), at most
  // kDenseMaxBlocks blocks.
  const int64_t per_block =
      (static_cast<int64_t>(topic_count) + kDenseMaxBlocks - 1) / kDenseMaxBlocks;
  const int32_t block_size = static_cast<int32_t>(std::max<int64_t>(8, (per_block + 3) / 4 * 4));
  const int32_t blocks =
      static_cast<int32_t>((static_cast<int64_t>(topic_count) + block_size - 1) / block_size);
  return {alpha, beta, topic_count, block_size, blocks};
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

const char* DenseKernelName() { return Chosen().name; }

}  // namespace torvane::internal
