// The two ways a sampler turns one number of the generator into a topic: uniformly (initial
// topics, and the fallback when the weights are unusable) and from running sums of weights.
// Internal to the engine.
#ifndef TORVANE_ENGINE_TOPIC_DRAW_H_
#define TORVANE_ENGINE_TOPIC_DRAW_H_

#include <algorithm>
#include <cstdint>
#include <limits>

#include "engine/random.h"

namespace torvane::internal {

// floor(r * K / 32768) for a draw r of 0..32767. The product (r * 2^-15) * K is exact in double
// precision for any 32-bit K, so truncation gives a topic in 0..K-1. Saved runs rely on this
// exact mapping of a draw to a topic, so it is not replaced by a modulo or a wider draw.
inline int32_t UniformTopic(int32_t r, int32_t topic_count) {
  return static_cast<int32_t>((r * kRandomScale) * topic_count);
}

// Smallest k with u < sums[k] over non-decreasing sums, or `count` when there is none. A
// branch-free bisection: it finds the same k as scanning upward, in log2(count) steps. Always
// inlined, so the vector paths of the dense kernel run it in their own encoding.
__attribute__((always_inline)) inline int32_t FirstSumAbove(const double* sums, int32_t count,
                                                            double u) {
  const double* first = sums;
  int32_t remaining = count;
  while (remaining > 1) {
    const int32_t half = remaining / 2;
    first = first[half - 1] <= u ? first + half : first;
    remaining -= half;
  }
  return static_cast<int32_t>(first - sums) + (*first <= u ? 1 : 0);
}

// The same by scanning upward; needed when the sums may fall (negative weights).
inline int32_t FirstSumAboveByScan(const double* sums, int32_t count, double u) {
  int32_t k = 0;
  while (k < count && !(u < sums[k])) ++k;
  return k;
}

// The topic of a draw `uniform` in [0, 1) under the running sums sums[0..K-1] of the weights:
// the smallest k with u < sums[k], u = uniform * sums[K-1]. A 15-bit draw r enters as
// r * kRandomScale, a 53-bit one as RandomStream::Uniform. `weights_nonnegative` promises that
// the sums never fall, which allows the bisection. When the total weight is not a positive
// finite number (a prior of 0 or below can give 0/0) no weight can be trusted and the topic is
// the uniform one of the same draw. The result always lies in 0..K-1 (K >= 1).
inline int32_t TopicFromSums(const double* sums, int32_t topic_count, double uniform,
                             bool weights_nonnegative) {
  const double total = sums[topic_count - 1];
  if (!(total > 0.0 && total <= std::numeric_limits<double>::max())) [[unlikely]] {
    return std::min(static_cast<int32_t>(uniform * topic_count), topic_count - 1);
  }
  const double u = uniform * total;
  int32_t k = weights_nonnegative ? FirstSumAbove(sums, topic_count, u)
                                  : FirstSumAboveByScan(sums, topic_count, u);
  if (k >= topic_count) [[unlikely]] {
    // u < total holds in exact arithmetic; only a subnormal total can round u up to it. The
    // draw then belongs to the topic that brought the sums to their total.
    k = 0;
    while (sums[k] < total) ++k;
  }
  return k;
}

}  // namespace torvane::internal

#endif  // TORVANE_ENGINE_TOPIC_DRAW_H_
