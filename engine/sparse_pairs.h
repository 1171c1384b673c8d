// The pieces both visiting orders of the sparse sampler share: the packed (count, topic) pairs
// of the word lists and their updates, the cache requests for what a later token reads, and the
// draw from the prior bucket. Internal to the engine.
#ifndef TORVANE_ENGINE_SPARSE_PAIRS_H_
#define TORVANE_ENGINE_SPARSE_PAIRS_H_

#include <cstdint>

#include "engine/random.h"

namespace torvane::internal {

// The packed (count, topic) pairs of the word lists: the topic in the low `shift` bits, the
// count above them. Counts that fit let a pair take 32 bits, which halves the memory a token's
// walk over its word's list reads.
template <typename Pair>
struct PairCode {
  int shift;
  Pair mask;

  int32_t Topic(Pair pair) const { return static_cast<int32_t>(pair & mask); }
  int64_t Count(Pair pair) const { return static_cast<int64_t>(pair >> shift); }
  Pair One() const { return Pair{1} << shift; }
  Pair Make(int64_t count, int32_t topic) const {
    return static_cast<Pair>(static_cast<Pair>(count) << shift | static_cast<Pair>(topic));
  }
};

template <typename Pair>
inline PairCode<Pair> CodeFor(int shift) {
  return {shift, static_cast<Pair>((Pair{1} << shift) - 1)};
}

// Asks the cache for every line of the `count` items at `first`, which a later token will read.
template <typename Item>
inline void PrefetchItems(const Item* first, int32_t count) {
  const char* line = reinterpret_cast<const char*>(first);
  const char* end = reinterpret_cast<const char*>(first + count);
  for (; line < end; line += 64) __builtin_prefetch(line);
}

// One token less of the pair at i; a pair that reaches 0 leaves.
template <typename Pair>
inline void TakeFromWordAt(const PairCode<Pair>& code, Pair* pairs, int32_t& size, int32_t i) {
  pairs[i] -= code.One();
  const Pair moved = pairs[i];
  while (i + 1 < size && code.Count(pairs[i + 1]) > code.Count(moved)) {
    pairs[i] = pairs[i + 1];
    ++i;
  }
  pairs[i] = moved;
  if (code.Count(moved) == 0) --size;  // every other pair holds a token, so it ended up last
}

// One token more of `topic`, looked for first at `hint`, where it usually is; a new pair joins
// at the end, where the counts of 1 are.
template <typename Pair>
inline void AddToWord(const PairCode<Pair>& code, Pair* pairs, int32_t& size, int32_t topic,
                      int32_t hint) {
  int32_t i = hint;
  if (i >= size || code.Topic(pairs[i]) != topic) {
    i = 0;
    while (i < size && code.Topic(pairs[i]) != topic) ++i;
  }
  if (i == size) {
    pairs[size++] = code.Make(1, topic);
    return;
  }
  const Pair moved = pairs[i] + code.One();
  while (i > 0 && code.Count(pairs[i - 1]) < code.Count(moved)) {
    pairs[i] = pairs[i - 1];
    --i;
  }
  pairs[i] = moved;
}

// The prior of the topics: one value for all (kPerTopic false), or one per topic. Without a
// per-topic prior the common alpha is a factor of the whole prior bucket (and, by word, of the
// word bucket) and stays outside their terms; with one, alpha_k goes inside them.
template <bool kPerTopic>
struct Prior {
  double alpha;
  const double* topic_alpha;  // K values when kPerTopic
  double most;                // the largest of them

  double Of(int32_t k) const {
    if constexpr (kPerTopic) return topic_alpha[k];
    return alpha;
  }
  // A topic's share of the prior bucket: inverse[k], times alpha_k with a per-topic prior.
  double Share(int32_t k, double inverse) const {
    if constexpr (kPerTopic) return topic_alpha[k] * inverse;
    return inverse;
  }
  // The factor of the prior bucket's shares in its weight: alpha beta, or beta.
  double BucketFactor(double beta) const {
    if constexpr (kPerTopic) return beta;
    return alpha * beta;
  }
};

// A topic of the prior bucket, chance inverse[k] / inverse_sum. Drawn by rejection under the
// bound 1 / (least_total + V beta) of every inverse[k]: a uniform topic, kept with chance
// inverse[k] / bound. While the totals are even that takes about one try, where a scan would
// take K / 2 steps; totals far apart fall back to the scan, which spends `u`, uniform over
// [0, inverse_sum).
//
// With a prior per topic the bucket's shares are alpha_k inverse[k] (Prior::Share), their sum
// is the one passed, and the bound is taken at the largest alpha_k.
template <bool kPerTopic>
inline int32_t DrawPrior(RandomStream& stream, const double* inverse, const Prior<kPerTopic>& prior,
                         int32_t topic_count, double inverse_sum, int64_t least_total,
                         double v_beta, double u) {
  double bound = 1.0 / (static_cast<double>(least_total) + v_beta);
  if constexpr (kPerTopic) bound *= prior.most;
  if (bound * topic_count <= 4.0 * inverse_sum) {
    for (;;) {
      const int32_t candidate = static_cast<int32_t>(
          (static_cast<unsigned __int128>(stream.Next()) * static_cast<uint32_t>(topic_count)) >>
          64);
      if (stream.Uniform() * bound < prior.Share(candidate, inverse[candidate])) return candidate;
    }
  }
  int32_t k = 0;
  while (k + 1 < topic_count && (u -= prior.Share(k, inverse[k])) >= 0.0) ++k;
  return k;
}

}  // namespace torvane::internal

#endif  // TORVANE_ENGINE_SPARSE_PAIRS_H_
