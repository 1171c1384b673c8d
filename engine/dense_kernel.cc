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

// How many tokens ahead a run asks for the word rows: a row that misses the cache takes longer
// than one token's draw to arrive, several times longer where a row is a few lines. The rows
// asked for stay within a quarter of a core's first-level cache (16 KB), at 4 to 16 rows
// (docs/performance.md has what more and fewer gave).
TORVANE_DENSE_INLINE int32_t RowsAhead(int32_t topic_count) {
  constexpr int64_t kAheadBytes = 16 << 10;
  const int64_t rows = kAheadBytes / (int64_t{4} * topic_count);
  return static_cast<int32_t>(std::clamp<int64_t>(rows, 4, 16));
}

// The two forms of a token's weights, as sources of one weight (k) or four (k..k+3):
//  - RowSource: ((n_wk [+ n'_wk]) + beta) * reciprocals[k] * (n_mk + alpha), for DenseDraw;
//  - FactorSource: ((n_wk [+ n'_wk]) + beta) * factors[k], the document's part made once per
//    document and kept as its tokens move (DenseResampleRun), so the topic loop reads one row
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
    return ((word + terms.beta) * rows.reciprocals[k]) * (rows.doc_counts[k] + AlphaOf(terms, k));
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
  int32_t j = FirstSumAbove(cumulative, blocks, u);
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

// Topic counts up to which the AVX2 path keeps every running sum (on the stack): one pass over
// the rows and a count of the sums the draw passes, no second look at the weights and no
// branch that depends on the draw. Beyond, the running sum of every four topics costs a chain
// of lane-crossing steps that outweighs the second look.
constexpr int32_t kFusedMaxTopics = 32;

// Topic counts up to which the AVX2 path keeps every weight (on the stack) and finds the topic
// by block sums of 16 with no branch on the draw (DrawBlocked); beyond, DrawBlocks16.
constexpr int32_t kBlockedMaxTopics = 128;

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
  const __m256d alpha = terms.topic_alpha == nullptr
                            ? _mm256_set1_pd(terms.alpha)
                            : LoadDoubles<kMasked>(terms.topic_alpha + k, mask);
  return _mm256_mul_pd(word_part, _mm256_add_pd(doc, alpha));
}

template <bool kInference>
template <bool kMasked>
TORVANE_AVX2 __m256d FactorSource<kInference>::Four(int32_t k, __m128i mask) const {
  const __m256d word =
      WordCounts<kInference, kMasked>(rows.word_counts, rows.new_word_counts, terms, k, mask);
  return _mm256_mul_pd(_mm256_add_pd(word, _mm256_set1_pd(terms.beta)),
                       LoadDoubles<kMasked>(rows.factors + k, mask));
}

// One bit for each lane of `sums` that does not exceed u (lane i: bit i).
TORVANE_AVX2 uint32_t PassedLanes(__m256d sums, __m256d u) {
  return static_cast<uint32_t>(_mm256_movemask_pd(_mm256_cmp_pd(sums, u, _CMP_LE_OQ)));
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
  uint32_t passed = 0;  // one bit per topic
  for (int32_t j = 0; j < k; j += 4) passed |= PassedLanes(_mm256_load_pd(sums + j), u) << j;
  const int32_t count = __builtin_popcount(passed);
  return count < topic_count ? count : topic_count - 1;
}

// Topics 1..15 of a block of 16 whose weights are w[0..3] (four topics each), found by the
// scaled draw `u_local` measured from the block's start: the number of the block's running
// sums that do not exceed it, at most 15 (a draw that rounding puts past the block's sum
// belongs to its last topic).
TORVANE_AVX2 int32_t TopicInBlock16(const __m256d* w, double u_local) {
  const __m256d u = _mm256_set1_pd(u_local);
  __m256d carry = _mm256_setzero_pd();
  uint32_t passed = 0;
#pragma GCC unroll 4
  for (int q = 0; q < 4; ++q) {
    const __m256d running = RunningSums4(w[q]);
    const __m256d sums = _mm256_add_pd(running, carry);
    carry = _mm256_add_pd(carry, _mm256_permute4x64_pd(running, 0xFF));
    passed |= PassedLanes(sums, u) << (4 * q);
  }
  const int32_t count = __builtin_popcount(passed);
  return count < 15 ? count : 15;
}

// The weights of kBlocks blocks of 16 topics (four topics a vector; the last block may be
// short) and their cumulative block sums (four blocks a vector, each block summed as a tree);
// returns the total.
template <int kBlocks, typename Source>
TORVANE_AVX2 double BlockWeights(const Source& source, __m256d* weights, __m256d* cumulative) {
  static_assert(kBlocks >= 1 && kBlocks <= 8);
  constexpr int kGroups = (kBlocks + 3) / 4;
  const int32_t topic_count = source.terms.topic_count;
  __m256d carry = _mm256_setzero_pd();
#pragma GCC unroll 2
  for (int g = 0; g < kGroups; ++g) {
    __m256d block[4];
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) {
      const int b = 4 * g + q;
      if (b >= kBlocks) {
        block[q] = _mm256_setzero_pd();
        continue;
      }
      __m256d w[4];
#pragma GCC unroll 4
      for (int c = 0; c < 4; ++c) {
        const int32_t k = 16 * b + 4 * c;
        if (b + 1 < kBlocks || k + 4 <= topic_count) {
          w[c] = source.template Four<false>(k, __m128i{});
        } else if (k < topic_count) {
          w[c] = source.template Four<true>(k, LaneMask(topic_count - k));
        } else {
          w[c] = _mm256_setzero_pd();
        }
        weights[4 * b + c] = w[c];
      }
      block[q] = _mm256_add_pd(_mm256_add_pd(w[0], w[1]), _mm256_add_pd(w[2], w[3]));
    }
    const __m256d pairs01 = _mm256_hadd_pd(block[0], block[1]);
    const __m256d pairs23 = _mm256_hadd_pd(block[2], block[3]);
    const __m256d sums = _mm256_add_pd(_mm256_permute2f128_pd(pairs01, pairs23, 0x20),
                                       _mm256_permute2f128_pd(pairs01, pairs23, 0x31));
    const __m256d running = RunningSums4(sums);
    cumulative[g] = _mm256_add_pd(running, carry);
    carry = _mm256_add_pd(carry, _mm256_permute4x64_pd(running, 0xFF));
  }
  return _mm256_cvtsd_f64(carry);
}

// kFusedMaxTopics + 1 to kBlockedMaxTopics topics in kBlocks blocks of 16 (the last may be
// short), kBlocks known when compiled so that only the last block tests for the row's end: the
// weights are kept (on the stack) and summed per block as trees, the block sums made into
// running sums four at a time; the block is the number of block sums the scaled draw passes,
// the topic in it the number of the block's own running sums it passes. No lane-crossing step
// per four topics, and no branch on the draw.
template <int kBlocks, typename Source>
TORVANE_AVX2 int32_t DrawBlockedN(const Source& source, int32_t r) {
  constexpr int kGroups = (kBlocks + 3) / 4;
  const int32_t topic_count = source.terms.topic_count;
  alignas(32) __m256d weights[4 * kBlocks];  // four topics each
  __m256d cumulative[kGroups];
  const double total = BlockWeights<kBlocks>(source, weights, cumulative);
  if (!(total > 0.0 && total <= std::numeric_limits<double>::max())) [[unlikely]] {
    return UniformTopic(r, topic_count);
  }
  const double u_scalar = (r * kRandomScale) * total;
  const __m256d u = _mm256_set1_pd(u_scalar);
  int32_t j = 0;
#pragma GCC unroll 2
  for (int g = 0; g < kGroups; ++g) {
    j += __builtin_popcount(PassedLanes(cumulative[g], u));
  }
  if (j >= kBlocks) [[unlikely]]
    j = kBlocks - 1;
  alignas(32) double stored[4 * kGroups];
#pragma GCC unroll 2
  for (int g = 0; g < kGroups; ++g) _mm256_store_pd(stored + 4 * g, cumulative[g]);
  const double before = j > 0 ? stored[j - 1] : 0.0;
  const int32_t k = 16 * j + TopicInBlock16(weights + 4 * j, u_scalar - before);
  return k < topic_count ? k : topic_count - 1;
}

template <typename Source>
TORVANE_AVX2 int32_t DrawBlocked(const Source& source, int32_t r) {
  switch ((source.terms.topic_count + 15) / 16) {
    case 3:
      return DrawBlockedN<3>(source, r);
    case 4:
      return DrawBlockedN<4>(source, r);
    case 5:
      return DrawBlockedN<5>(source, r);
    case 6:
      return DrawBlockedN<6>(source, r);
    case 7:
      return DrawBlockedN<7>(source, r);
    default:
      return DrawBlockedN<8>(source, r);
  }
}

// The sum of the weights of topics k..end-1, four at a time, the next token's rows (either
// null) asked for over the same topics.
template <typename Source>
TORVANE_AVX2 double BlockSum(const Source& source, int32_t k, int32_t end, const int32_t* ahead,
                             const int32_t* ahead_trained) {
  PrefetchTopics(ahead, k, end);
  PrefetchTopics(ahead_trained, k, end);
  __m256d block = _mm256_setzero_pd();
  for (; k + 4 <= end; k += 4) {
    block = _mm256_add_pd(block, source.template Four<false>(k, __m128i{}));
  }
  if (k < end) block = _mm256_add_pd(block, source.template Four<true>(k, LaneMask(end - k)));
  __m128d pair = _mm_add_pd(_mm256_castpd256_pd128(block), _mm256_extractf128_pd(block, 1));
  pair = _mm_add_sd(pair, _mm_unpackhi_pd(pair, pair));
  return _mm_cvtsd_f64(pair);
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
    running += BlockSum(source, k, end, ahead, ahead_trained);
    cumulative[j] = running;
    k = end;
  }
  return FindTopic(source, cumulative, r);
}

// Blocks of 16 topics (the layout of 65 to 1024 topics): four blocks at a time, each summed as
// a tree of its four vectors, the four block sums made into running sums together. The blocks
// that remain (fewer than four, or a short last one) are summed as DrawBlocks sums them.
template <typename Source>
TORVANE_AVX2 int32_t DrawBlocks16(const Source& source, int32_t r, const int32_t* ahead,
                                  const int32_t* ahead_trained) {
  const DenseTerms& terms = source.terms;
  const int32_t topic_count = terms.topic_count;
  alignas(32) double cumulative[kDenseMaxBlocks];
  __m256d carry = _mm256_setzero_pd();
  int32_t j = 0;
  int32_t k = 0;
  for (; j + 4 <= terms.blocks && k + 64 <= topic_count; j += 4) {
    __m256d block[4];
#pragma GCC unroll 4
    for (int32_t q = 0; q < 4; ++q, k += 16) {
      PrefetchTopics(ahead, k, k + 16);
      PrefetchTopics(ahead_trained, k, k + 16);
      const __m256d low = _mm256_add_pd(source.template Four<false>(k, __m128i{}),
                                        source.template Four<false>(k + 4, __m128i{}));
      const __m256d high = _mm256_add_pd(source.template Four<false>(k + 8, __m128i{}),
                                         source.template Four<false>(k + 12, __m128i{}));
      block[q] = _mm256_add_pd(low, high);
    }
    // [b0, b1, b2, b3] with b the sum of each block's four lanes.
    const __m256d pairs01 = _mm256_hadd_pd(block[0], block[1]);
    const __m256d pairs23 = _mm256_hadd_pd(block[2], block[3]);
    const __m256d sums = _mm256_add_pd(_mm256_permute2f128_pd(pairs01, pairs23, 0x20),
                                       _mm256_permute2f128_pd(pairs01, pairs23, 0x31));
    const __m256d running = RunningSums4(sums);
    _mm256_store_pd(cumulative + j, _mm256_add_pd(running, carry));
    carry = _mm256_add_pd(carry, _mm256_permute4x64_pd(running, 0xFF));
  }
  double running = _mm256_cvtsd_f64(carry);
  for (; j < terms.blocks; ++j) {
    const int32_t end = std::min(topic_count, k + terms.block_size);
    running += BlockSum(source, k, end, ahead, ahead_trained);
    cumulative[j] = running;
    k = end;
  }
  return FindTopic(source, cumulative, r);
}

template <typename Source>
TORVANE_AVX2 int32_t DrawAvx2From(const Source& source, int32_t r) {
  if (source.terms.topic_count <= kFusedMaxTopics) return DrawFused(source, r);
  if (source.terms.topic_count <= kBlockedMaxTopics) return DrawBlocked(source, r);
  if (source.terms.block_size == 16) return DrawBlocks16(source, r, nullptr, nullptr);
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

// The document factor of topic k.
template <bool kInference>
TORVANE_DENSE_INLINE double FactorOf(const DenseTables& tables, const DenseTerms& terms,
                                     int32_t k) {
  if constexpr (kInference) {
    return DocumentFactor(tables.doc_counts[k], tables.trained_totals[k], tables.topic_totals[k],
                          AlphaOf(terms, k), terms.v_beta);
  }
  return DocumentFactor(tables.doc_counts[k], tables.topic_totals[k], AlphaOf(terms, k),
                        terms.v_beta);
}

// Row pointers of token i of a run: `own` the row it changes, `trained` the row it only reads
// (inference; estimation: null).
struct TokenRows {
  int32_t* own;
  const int32_t* trained;
};

template <bool kInference>
TORVANE_DENSE_INLINE TokenRows RowsOf(const DenseTables& tables, const DenseTokenRun& run,
                                      int32_t i) {
  int32_t* own = tables.word_rows + static_cast<size_t>(run.words[i]) * tables.word_stride;
  if constexpr (kInference) {
    return {own, tables.trained_rows +
                     static_cast<size_t>(run.trained_words[i]) * tables.trained_stride};
  }
  return {own, nullptr};
}

// Asks for the rows of the run's first `rows_ahead` tokens, which no token before them in the
// run asks for, ahead of the run's set-up.
template <bool kInference>
TORVANE_DENSE_INLINE void PrefetchFirstRows(const DenseTables& tables, const DenseTokenRun& run,
                                            int32_t topic_count, int32_t rows_ahead) {
  const int32_t first = std::min(run.count, rows_ahead);
  for (int32_t i = 0; i < first; ++i) {
    const TokenRows rows = RowsOf<kInference>(tables, run, i);
    PrefetchTopics(rows.own, 0, topic_count);
    PrefetchTopics(rows.trained, 0, topic_count);
  }
}

template <bool kInference>
TORVANE_DENSE_INLINE DenseFactorRows FactorRows(const DenseTables& tables, TokenRows rows) {
  if constexpr (kInference) return {rows.trained, rows.own, tables.factors};
  return {rows.own, nullptr, tables.factors};
}

template <bool kInference>
int32_t DrawPlain(const DenseRows& rows, const DenseTerms& terms, int32_t r) {
  return DrawPlainFrom(RowSource<kInference>{rows, terms}, r);
}

template <bool kInference>
void RunPlain(const DenseTables& tables, const DenseTerms& terms, const DenseTokenRun& run) {
  for (int32_t i = 0; i < run.count; ++i) {
    const TokenRows rows = RowsOf<kInference>(tables, run, i);
    const int32_t old = run.topics[i];
    --rows.own[old];
    --tables.doc_counts[old];
    --tables.topic_totals[old];
    tables.factors[old] = FactorOf<kInference>(tables, terms, old);
    const DenseFactorRows factor_rows = FactorRows<kInference>(tables, rows);
    const int32_t k = DrawPlainFrom(FactorSource<kInference>{factor_rows, terms}, run.draws[i]);
    ++rows.own[k];
    ++tables.doc_counts[k];
    ++tables.topic_totals[k];
    tables.factors[k] = FactorOf<kInference>(tables, terms, k);
    run.topics[i] = k;
  }
}

#if defined(TORVANE_DENSE_AVX2)

template <bool kInference>
__attribute__((target("avx2"))) int32_t DrawAvx2(const DenseRows& rows, const DenseTerms& terms,
                                                 int32_t r) {
  return DrawAvx2From(RowSource<kInference>{rows, terms}, r);
}

// The run's tokens one after the other, for any K: above kBlockedMaxTopics, and for runs too
// short to repay RunBlocked's set-up. The document's counts are read only through the
// factors, and the next token's rows are fetched while this one is drawn.
template <bool kInference>
__attribute__((target("avx2"))) void RunAvx2(const DenseTables& tables, const DenseTerms& terms,
                                             const DenseTokenRun& run) {
  const int32_t topic_count = terms.topic_count;
  const int32_t rows_ahead = RowsAhead(topic_count);
  // Above kBlockedMaxTopics the rows ahead are asked for block by block, in step with the
  // draw's own reads, rather than many lines at once.
  if (topic_count <= kBlockedMaxTopics) {
    PrefetchFirstRows<kInference>(tables, run, topic_count, rows_ahead);
  }
  for (int32_t i = 0; i < run.count; ++i) {
    const TokenRows rows = RowsOf<kInference>(tables, run, i);
    TokenRows ahead = {nullptr, nullptr};
    if (i + rows_ahead < run.count) ahead = RowsOf<kInference>(tables, run, i + rows_ahead);
    const int32_t old = run.topics[i];
    AddToCount<-1>(rows.own, old, topic_count);
    --tables.doc_counts[old];
    --tables.topic_totals[old];
    SetLane(tables.factors, old, topic_count, FactorOf<kInference>(tables, terms, old));
    const DenseFactorRows factor_rows = FactorRows<kInference>(tables, rows);
    const FactorSource<kInference> source{factor_rows, terms};
    int32_t k;
    if (topic_count <= kBlockedMaxTopics) {
      PrefetchTopics(ahead.own, 0, topic_count);
      PrefetchTopics(ahead.trained, 0, topic_count);
      k = topic_count <= kFusedMaxTopics ? DrawFused(source, run.draws[i])
                                         : DrawBlocked(source, run.draws[i]);
    } else if (terms.block_size == 16) {
      k = DrawBlocks16(source, run.draws[i], ahead.own, ahead.trained);
    } else {
      k = DrawBlocks(source, run.draws[i], ahead.own, ahead.trained);
    }
    AddToCount<1>(rows.own, k, topic_count);
    ++tables.doc_counts[k];
    ++tables.topic_totals[k];
    SetLane(tables.factors, k, topic_count, FactorOf<kInference>(tables, terms, k));
    run.topics[i] = k;
  }
}

// The factor topic k would have with `change` more tokens (-1 or +1) in the document and in
// its total.
template <bool kInference>
TORVANE_DENSE_INLINE double FactorAfter(const DenseTables& tables, const DenseTerms& terms,
                                        int32_t k, int32_t change) {
  if constexpr (kInference) {
    return DocumentFactor(tables.doc_counts[k] + change, tables.trained_totals[k],
                          tables.topic_totals[k] + change, AlphaOf(terms, k), terms.v_beta);
  }
  return DocumentFactor(tables.doc_counts[k] + change, tables.topic_totals[k] + change,
                        AlphaOf(terms, k), terms.v_beta);
}

// K <= 4 * kChunks known when compiled. What bounds a sweep at such K is the chain from one
// token's topic to the next token's, so everything that can be is taken off it:
//  - the factors stay in registers, and each topic's factor one token down and one token up
//    (`down`, `up`) is made ahead: a token leaving topic `old` takes down[old], one joining k
//    takes up[k], and the divisions that renew them wait for no draw (the values are those
//    FactorOf gives in each state, bit for bit);
//  - the next token's sums are made before this token's topic is known. Token i + 1's weights
//    differ from those of the counts without token i's new topic k only at k (token i + 1 is
//    out of its own topic already), so its sums are made from those counts while token i is
//    drawn, and once k is known the change of k's weight is added to every running sum from k
//    on. Between two draws only that one weight and the comparison remain. Sums so made differ
//    from sums made afresh by rounding only.
template <int kChunks>
struct FixedRunState {
  __m256d factors[kChunks];  // the document's factors, as tables.factors holds them
  __m256i lanes[kChunks];    // topic numbers of the lanes
  __m256d sums[kChunks];     // running sums of the next token's weights
  double total;              // their last
  alignas(32) double down[4 * kChunks];
  alignas(32) double up[4 * kChunks];
  alignas(32) double weights[4 * kChunks];  // the weights the sums were made of
  alignas(32) double words[4 * kChunks];    // and the word's counts in them
};

// Token `i` out of topic `old` in its rows, the document, the totals and the factors.
template <bool kInference, int kChunks>
TORVANE_AVX2 void TakeOutFixed(const DenseTables& tables, const DenseTerms& terms,
                               FixedRunState<kChunks>& state, int32_t* own_row, int32_t old) {
  AddToCount<-1>(own_row, old, terms.topic_count);
  const double left = state.down[old];
  const __m256i old_lane = _mm256_set1_epi64x(old);
#pragma GCC unroll 8
  for (int32_t c = 0; c < kChunks; ++c) {
    state.factors[c] =
        _mm256_blendv_pd(state.factors[c], _mm256_set1_pd(left),
                         _mm256_castsi256_pd(_mm256_cmpeq_epi64(state.lanes[c], old_lane)));
  }
  --tables.doc_counts[old];
  --tables.topic_totals[old];
  state.up[old] = tables.factors[old];
  tables.factors[old] = left;
  state.down[old] = FactorAfter<kInference>(tables, terms, old, -1);
}

// A token into topic k; returns k's factor from then on.
template <bool kInference, int kChunks>
TORVANE_AVX2 double PutInFixed(const DenseTables& tables, const DenseTerms& terms,
                               FixedRunState<kChunks>& state, int32_t* own_row, int32_t k) {
  const double joined = state.up[k];
  const __m256i new_lane = _mm256_set1_epi64x(k);
#pragma GCC unroll 8
  for (int32_t c = 0; c < kChunks; ++c) {
    state.factors[c] =
        _mm256_blendv_pd(state.factors[c], _mm256_set1_pd(joined),
                         _mm256_castsi256_pd(_mm256_cmpeq_epi64(state.lanes[c], new_lane)));
  }
  ++tables.doc_counts[k];
  ++tables.topic_totals[k];
  state.down[k] = tables.factors[k];
  tables.factors[k] = joined;
  state.up[k] = FactorAfter<kInference>(tables, terms, k, 1);
  AddToCount<1>(own_row, k, terms.topic_count);
  return joined;
}

// The sums of the token of `rows` from the factors as they are.
template <bool kInference, int kChunks>
TORVANE_AVX2 void NextSums(const TokenRows& rows, const DenseTerms& terms,
                           FixedRunState<kChunks>& state) {
  const int32_t topic_count = terms.topic_count;
  const __m256d beta = _mm256_set1_pd(terms.beta);
  const int32_t* word_row = rows.trained != nullptr ? rows.trained : rows.own;
  __m256d carry = _mm256_setzero_pd();
#pragma GCC unroll 8
  for (int32_t c = 0; c < kChunks; ++c) {
    const __m256d word =
        4 * c + 4 <= topic_count
            ? WordCounts<kInference, false>(word_row, rows.own, terms, 4 * c, __m128i{})
            : WordCounts<kInference, true>(word_row, rows.own, terms, 4 * c,
                                           LaneMask(topic_count - 4 * c));
    _mm256_store_pd(state.words + 4 * c, word);
    const __m256d weights = _mm256_mul_pd(_mm256_add_pd(word, beta), state.factors[c]);
    _mm256_store_pd(state.weights + 4 * c, weights);
    const __m256d running = RunningSums4(weights);
    state.sums[c] = _mm256_add_pd(running, carry);
    carry = _mm256_add_pd(carry, _mm256_permute4x64_pd(running, 0xFF));
  }
  state.total = _mm256_cvtsd_f64(carry);
}

template <bool kInference, int kChunks>
__attribute__((target("avx2"))) void RunFixed(const DenseTables& tables, const DenseTerms& terms,
                                              const DenseTokenRun& run) {
  if (run.count == 0) return;
  const int32_t topic_count = terms.topic_count;
  const int32_t rows_ahead = RowsAhead(topic_count);
  PrefetchFirstRows<kInference>(tables, run, topic_count, rows_ahead);
  FixedRunState<kChunks> state;
  for (int32_t k = 0; k < topic_count; ++k) {
    state.down[k] = FactorAfter<kInference>(tables, terms, k, -1);
    state.up[k] = FactorAfter<kInference>(tables, terms, k, 1);
  }
#pragma GCC unroll 8
  for (int32_t c = 0; c < kChunks; ++c) {
    state.factors[c] = 4 * c + 4 <= topic_count ? _mm256_loadu_pd(tables.factors + 4 * c)
                                                : LoadDoubles<true>(tables.factors + 4 * c,
                                                                    LaneMask(topic_count - 4 * c));
    state.lanes[c] = _mm256_setr_epi64x(4 * c, 4 * c + 1, 4 * c + 2, 4 * c + 3);
  }
  TokenRows rows = RowsOf<kInference>(tables, run, 0);
  TakeOutFixed<kInference>(tables, terms, state, rows.own, run.topics[0]);
  NextSums<kInference>(rows, terms, state);
  int32_t* last_own = nullptr;  // the row of the token before, whose topic is not yet counted
  int32_t last_topic = -1;
  for (int32_t i = 0; i < run.count; ++i) {
    if (i + rows_ahead < run.count) {
      const TokenRows ahead = RowsOf<kInference>(tables, run, i + rows_ahead);
      PrefetchTopics(ahead.own, 0, topic_count);
      PrefetchTopics(ahead.trained, 0, topic_count);
    }
    double total = state.total;
    if (last_topic >= 0) {
      // The last token's topic counted, and its weight for this token put in the sums.
      const int32_t k = last_topic;
      // The word's count of k as the sums read it, one more when the last token had this word
      // (a count far below 2^53, so the sum is exact).
      const double word = state.words[k] + (rows.own == last_own ? 1.0 : 0.0);
      const double joined = PutInFixed<kInference>(tables, terms, state, last_own, k);
      const double change = (word + terms.beta) * joined - state.weights[k];
      const __m256d add = _mm256_set1_pd(change);
      const __m256i before = _mm256_set1_epi64x(k - 1);
#pragma GCC unroll 8
      for (int32_t c = 0; c < kChunks; ++c) {
        const __m256d from_k = _mm256_castsi256_pd(_mm256_cmpgt_epi64(state.lanes[c], before));
        state.sums[c] = _mm256_add_pd(state.sums[c], _mm256_and_pd(add, from_k));
      }
      total += change;
    }
    int32_t k;
    if (total > 0.0 && total <= std::numeric_limits<double>::max()) [[likely]] {
      const __m256d u = _mm256_set1_pd((run.draws[i] * kRandomScale) * total);
      uint32_t passed = 0;
#pragma GCC unroll 8
      for (int32_t c = 0; c < kChunks; ++c) {
        passed |= PassedLanes(state.sums[c], u) << (4 * c);
      }
      const int32_t count = __builtin_popcount(passed);
      k = count < topic_count ? count : topic_count - 1;
    } else {
      k = UniformTopic(run.draws[i], topic_count);
    }
    run.topics[i] = k;
    last_own = rows.own;
    last_topic = k;
    if (i + 1 < run.count) {
      rows = RowsOf<kInference>(tables, run, i + 1);
      TakeOutFixed<kInference>(tables, terms, state, rows.own, run.topics[i + 1]);
      NextSums<kInference>(rows, terms, state);
    }
  }
  PutInFixed<kInference>(tables, terms, state, last_own, last_topic);
}

// kFusedMaxTopics + 1 to kBlockedMaxTopics topics in kBlocks blocks of 16: RunFixed's way
// with DrawBlockedN's draw. The factors stay in tables.factors (too many for registers), with
// `down` and `up` made ahead; the next token's weights and cumulative block sums are made
// while this token is drawn, and once its topic k is known the change of k's weight goes into
// the cumulative sums from k's block on and, when the draw lands in k's block, into that
// block's weights.
template <int kBlocks>
struct BlockedRunState {
  static constexpr int kGroups = (kBlocks + 3) / 4;
  __m256d weights[4 * kBlocks];  // four topics each
  __m256d cumulative[kGroups];   // cumulative block sums, four blocks each
  double total;
  alignas(32) double words[16 * kBlocks];  // the word's counts the weights were made of
  alignas(32) double down[16 * kBlocks];
  alignas(32) double up[16 * kBlocks];
};

// FactorSource that also keeps the word's count of every topic it weighs, in `words`.
template <bool kInference>
struct CountingFactorSource {
  const DenseFactorRows& rows;
  const DenseTerms& terms;
  double* words;

  template <bool kMasked>
  TORVANE_AVX2 __m256d Four(int32_t k, __m128i mask) const {
    const __m256d word =
        WordCounts<kInference, kMasked>(rows.word_counts, rows.new_word_counts, terms, k, mask);
    _mm256_store_pd(words + k, word);
    return _mm256_mul_pd(_mm256_add_pd(word, _mm256_set1_pd(terms.beta)),
                         LoadDoubles<kMasked>(rows.factors + k, mask));
  }
};

template <bool kInference, int kBlocks>
TORVANE_AVX2 void NextBlockedSums(const DenseFactorRows& rows, const DenseTerms& terms,
                                  BlockedRunState<kBlocks>& state) {
  state.total = BlockWeights<kBlocks>(CountingFactorSource<kInference>{rows, terms, state.words},
                                      state.weights, state.cumulative);
}

// TakeOutFixed and PutInFixed for factors kept in tables.factors alone.
template <bool kInference, int kBlocks>
TORVANE_AVX2 void TakeOutBlocked(const DenseTables& tables, const DenseTerms& terms,
                                 BlockedRunState<kBlocks>& state, int32_t* own_row, int32_t old) {
  AddToCount<-1>(own_row, old, terms.topic_count);
  const double left = state.down[old];
  --tables.doc_counts[old];
  --tables.topic_totals[old];
  state.up[old] = tables.factors[old];
  SetLane(tables.factors, old, terms.topic_count, left);
  state.down[old] = FactorAfter<kInference>(tables, terms, old, -1);
}

template <bool kInference, int kBlocks>
TORVANE_AVX2 double PutInBlocked(const DenseTables& tables, const DenseTerms& terms,
                                 BlockedRunState<kBlocks>& state, int32_t* own_row, int32_t k) {
  const double joined = state.up[k];
  ++tables.doc_counts[k];
  ++tables.topic_totals[k];
  state.down[k] = tables.factors[k];
  SetLane(tables.factors, k, terms.topic_count, joined);
  state.up[k] = FactorAfter<kInference>(tables, terms, k, 1);
  AddToCount<1>(own_row, k, terms.topic_count);
  return joined;
}

template <bool kInference, int kBlocks>
__attribute__((target("avx2"))) void RunBlocked(const DenseTables& tables, const DenseTerms& terms,
                                                const DenseTokenRun& run) {
  constexpr int kGroups = BlockedRunState<kBlocks>::kGroups;
  if (run.count == 0) return;
  const int32_t topic_count = terms.topic_count;
  const int32_t rows_ahead = RowsAhead(topic_count);
  PrefetchFirstRows<kInference>(tables, run, topic_count, rows_ahead);
  BlockedRunState<kBlocks> state;
  for (int32_t k = 0; k < topic_count; ++k) {
    state.down[k] = FactorAfter<kInference>(tables, terms, k, -1);
    state.up[k] = FactorAfter<kInference>(tables, terms, k, 1);
  }
  const __m256i quarter_lanes[4] = {_mm256_setr_epi64x(0, 1, 2, 3), _mm256_setr_epi64x(4, 5, 6, 7),
                                    _mm256_setr_epi64x(8, 9, 10, 11),
                                    _mm256_setr_epi64x(12, 13, 14, 15)};
  TokenRows rows = RowsOf<kInference>(tables, run, 0);
  TakeOutBlocked<kInference>(tables, terms, state, rows.own, run.topics[0]);
  NextBlockedSums<kInference>(FactorRows<kInference>(tables, rows), terms, state);
  int32_t* last_own = nullptr;  // the row of the token before, whose topic is not yet counted
  int32_t last_topic = -1;
  for (int32_t i = 0; i < run.count; ++i) {
    if (i + rows_ahead < run.count) {
      const TokenRows ahead = RowsOf<kInference>(tables, run, i + rows_ahead);
      PrefetchTopics(ahead.own, 0, topic_count);
      PrefetchTopics(ahead.trained, 0, topic_count);
    }
    double total = state.total;
    __m256d change = _mm256_setzero_pd();
    int32_t changed = -16;  // the topic whose weight changed; far from every block when none
    if (last_topic >= 0) {
      const int32_t k = last_topic;
      const double word = state.words[k] + (rows.own == last_own ? 1.0 : 0.0);
      const double joined = PutInBlocked<kInference>(tables, terms, state, last_own, k);
      alignas(32) double weight[4];
      _mm256_store_pd(weight, state.weights[k >> 2]);
      const double delta = (word + terms.beta) * joined - weight[k & 3];
      change = _mm256_set1_pd(delta);
      const __m256i before = _mm256_set1_epi64x((k >> 4) - 1);
#pragma GCC unroll 2
      for (int g = 0; g < kGroups; ++g) {
        const __m256i blocks = _mm256_add_epi64(quarter_lanes[0], _mm256_set1_epi64x(4 * g));
        state.cumulative[g] = _mm256_add_pd(
            state.cumulative[g],
            _mm256_and_pd(change, _mm256_castsi256_pd(_mm256_cmpgt_epi64(blocks, before))));
      }
      total += delta;
      changed = k;
    }
    int32_t k;
    if (total > 0.0 && total <= std::numeric_limits<double>::max()) [[likely]] {
      const double u_scalar = (run.draws[i] * kRandomScale) * total;
      const __m256d u = _mm256_set1_pd(u_scalar);
      int32_t j = 0;
#pragma GCC unroll 2
      for (int g = 0; g < kGroups; ++g) {
        j += __builtin_popcount(PassedLanes(state.cumulative[g], u));
      }
      if (j >= kBlocks) [[unlikely]]
        j = kBlocks - 1;
      alignas(32) double stored[4 * kGroups];
#pragma GCC unroll 2
      for (int g = 0; g < kGroups; ++g) _mm256_store_pd(stored + 4 * g, state.cumulative[g]);
      const double before = j > 0 ? stored[j - 1] : 0.0;
      // The block's weights, the changed one put in when it lies there.
      const __m256i at = _mm256_set1_epi64x(changed - 16 * j);
      __m256d w[4];
#pragma GCC unroll 4
      for (int q = 0; q < 4; ++q) {
        w[q] = _mm256_add_pd(
            state.weights[4 * j + q],
            _mm256_and_pd(change, _mm256_castsi256_pd(_mm256_cmpeq_epi64(quarter_lanes[q], at))));
      }
      k = 16 * j + TopicInBlock16(w, u_scalar - before);
      if (k >= topic_count) k = topic_count - 1;
    } else {
      k = UniformTopic(run.draws[i], topic_count);
    }
    run.topics[i] = k;
    last_own = rows.own;
    last_topic = k;
    if (i + 1 < run.count) {
      rows = RowsOf<kInference>(tables, run, i + 1);
      TakeOutBlocked<kInference>(tables, terms, state, rows.own, run.topics[i + 1]);
      NextBlockedSums<kInference>(FactorRows<kInference>(tables, rows), terms, state);
    }
  }
  PutInBlocked<kInference>(tables, terms, state, last_own, last_topic);
}

template <bool kInference>
__attribute__((target("avx2"))) void RunAvx2Any(const DenseTables& tables, const DenseTerms& terms,
                                                const DenseTokenRun& run) {
  switch ((terms.topic_count + 3) / 4) {
    case 1:
      return RunFixed<kInference, 1>(tables, terms, run);
    case 2:
      return RunFixed<kInference, 2>(tables, terms, run);
    case 3:
      return RunFixed<kInference, 3>(tables, terms, run);
    case 4:
      return RunFixed<kInference, 4>(tables, terms, run);
    case 5:
      return RunFixed<kInference, 5>(tables, terms, run);
    case 6:
      return RunFixed<kInference, 6>(tables, terms, run);
    case 7:
      return RunFixed<kInference, 7>(tables, terms, run);
    case 8:
      return RunFixed<kInference, 8>(tables, terms, run);
    default:
      break;
  }
  // RunBlocked makes both factors ahead of every topic first: that pays back over a run of
  // a quarter of K tokens or more.
  if (terms.topic_count <= kBlockedMaxTopics && 4 * run.count >= terms.topic_count) {
    switch ((terms.topic_count + 15) / 16) {
      case 3:
        return RunBlocked<kInference, 3>(tables, terms, run);
      case 4:
        return RunBlocked<kInference, 4>(tables, terms, run);
      case 5:
        return RunBlocked<kInference, 5>(tables, terms, run);
      case 6:
        return RunBlocked<kInference, 6>(tables, terms, run);
      case 7:
        return RunBlocked<kInference, 7>(tables, terms, run);
      default:
        return RunBlocked<kInference, 8>(tables, terms, run);
    }
  }
  return RunAvx2<kInference>(tables, terms, run);
}

#endif

using DrawFunction = int32_t (*)(const DenseRows&, const DenseTerms&, int32_t);
using RunFunction = void (*)(const DenseTables&, const DenseTerms&, const DenseTokenRun&);

struct Dispatch {
  DrawFunction estimation = DrawPlain<false>;
  DrawFunction inference = DrawPlain<true>;
  RunFunction run_estimation = RunPlain<false>;
  RunFunction run_inference = RunPlain<true>;
  const char* name = "plain";
};

Dispatch Choose() {
  Dispatch chosen;
#if defined(TORVANE_DENSE_AVX2)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) {
    chosen.estimation = DrawAvx2<false>;
    chosen.inference = DrawAvx2<true>;
    chosen.run_estimation = RunAvx2Any<false>;
    chosen.run_inference = RunAvx2Any<true>;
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

DenseTerms MakeDenseTerms(double alpha, double beta, int32_t topic_count, double v_beta,
                          const double* topic_alpha) {
  // A multiple of 4 (one vector) topics per block, at least 8 (fewer sums to chain), at most
  // kDenseMaxBlocks blocks; above the fused draw's range 16, which DrawBlocks16 sums four
  // blocks at a time, as long as that leaves at most kDenseMaxBlocks.
  const int64_t per_block =
      (static_cast<int64_t>(topic_count) + kDenseMaxBlocks - 1) / kDenseMaxBlocks;
  const int32_t block_size =
      static_cast<int32_t>(std::max<int64_t>(topic_count > 128 ? 16 : 8, (per_block + 3) / 4 * 4));
  const int32_t blocks =
      static_cast<int32_t>((static_cast<int64_t>(topic_count) + block_size - 1) / block_size);
  return {alpha, beta, v_beta, topic_count, block_size, blocks, false, topic_alpha};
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

void DenseStartDocument(const DenseTables& tables, const DenseTerms& terms) {
  for (int32_t k = 0; k < terms.topic_count; ++k) {
    tables.factors[k] = tables.trained_totals == nullptr ? FactorOf<false>(tables, terms, k)
                                                         : FactorOf<true>(tables, terms, k);
  }
}

void DenseResampleRun(const DenseTables& tables, const DenseTerms& terms,
                      const DenseTokenRun& run) {
  const Dispatch& dispatch = Chosen();
  (tables.trained_rows == nullptr ? dispatch.run_estimation : dispatch.run_inference)(tables, terms,
                                                                                      run);
}

void DenseResampleRunPlain(const DenseTables& tables, const DenseTerms& terms,
                           const DenseTokenRun& run) {
  (tables.trained_rows == nullptr ? RunPlain<false> : RunPlain<true>)(tables, terms, run);
}

const char* DenseKernelName() { return Chosen().name; }

}  // namespace torvane::internal
