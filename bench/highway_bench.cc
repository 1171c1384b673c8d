// Times the engine's dense draw against the same draw written with Google Highway's portable
// vectors, on the same random states and draws, to decide which of the two the engine keeps.
// Highway picks its target when the program runs (AVX2, AVX-512 where present, SSE4 or plain
// elsewhere), so one binary measures what each processor would get.
//
// The Highway draw follows the engine's: weights ((n_wk + beta) * 1 / (n_k + V beta)) *
// (n_mk + alpha), kept; up to 32 topics the topic is the number of running sums the scaled draw
// passes; above, the block of 16 is the number of cumulative block sums it passes and the topic
// the number of that block's running sums. Sums taken in another order round differently, so
// the two may part only where the scaled draw lies within rounding of a running sum; those
// draws are counted and printed.
//
// Usage: highway_bench [--k 20,100,1000] [--states 64] [--draws 100000000] [--repeats 5]
//                      [--no-avx512 1]
//   --draws is divided by K: the number of draws timed per repeat at each K;
//   --no-avx512 1 keeps Highway to AVX2 on a processor with AVX-512, as the engine's kernel is.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "bench/highway_bench.cc"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
// Included after foreach_target.h, as Highway needs.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/dense_kernel.h"
#include "engine/random.h"
#include "engine/topic_draw.h"
#include "hwy/highway.h"

// This file is compiled once per Highway target; what is not per target is seen once.
#ifndef TORVANE_BENCH_HIGHWAY_BENCH_SHARED_
#define TORVANE_BENCH_HIGHWAY_BENCH_SHARED_
namespace torvane::bench {

// The Highway draw reads rows padded to a multiple of 16 topics (whole vectors, no masked
// loads); the pad has reciprocal 0, so it weighs 0.
inline constexpr int32_t kBlock = 16;
inline constexpr int32_t kMaxTopics = internal::kDenseMaxBlocks * kBlock;

inline int32_t Padded(int32_t topic_count) { return (topic_count + kBlock - 1) / kBlock * kBlock; }

}  // namespace torvane::bench
#endif  // TORVANE_BENCH_HIGHWAY_BENCH_SHARED_

HWY_BEFORE_NAMESPACE();
namespace torvane::bench::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// At most four lanes, so the running sums within a vector are those of the hand-written kernel
// (pairs, then the low pair's sum onto the high pair), added in the same order.
using D = hn::CappedTag<double, 4>;
using V = hn::Vec<D>;
constexpr size_t kLanes = hn::MaxLanes(D());
static_assert(kLanes <= 4);

// [w0, w0+w1, w0+w1+w2, w0+w1+w2+w3] (as many as there are lanes).
HWY_INLINE V RunningSums([[maybe_unused]] D d, V w) {
#if HWY_TARGET == HWY_SCALAR
  return w;
#else
  const V pairs = hn::Add(w, hn::ShiftLeftLanes<1>(d, w));
  if constexpr (kLanes == 2) {
    return pairs;
  } else {
    const V low_pair = hn::ConcatLowerLower(d, hn::Broadcast<1>(pairs), hn::Zero(d));
    return hn::Add(pairs, low_pair);
  }
#endif
}

// The last lane in every lane.
HWY_INLINE V BroadcastLast([[maybe_unused]] D d, V v) {
#if HWY_TARGET == HWY_SCALAR
  return v;
#else
  if constexpr (kLanes == 2) {
    return hn::Broadcast<1>(v);
  } else {
    return hn::Broadcast<1>(hn::ConcatUpperUpper(d, v, v));
  }
#endif
}

// Running sums of values[0..count) (count a multiple of the lanes) into sums; returns the last.
HWY_INLINE double RunningSumsOf(D d, const double* values, int32_t count, double* sums) {
  V carry = hn::Zero(d);
  for (int32_t k = 0; k < count; k += kLanes) {
    const V running = RunningSums(d, hn::Load(d, values + k));
    hn::Store(hn::Add(running, carry), d, sums + k);
    carry = hn::Add(carry, BroadcastLast(d, running));
  }
  return hn::GetLane(carry);
}

// How many of sums[0..count) do not exceed u.
HWY_INLINE int32_t CountAtMost(D d, const double* sums, int32_t count, double u) {
  const V limit = hn::Set(d, u);
  size_t passed = 0;
  for (int32_t k = 0; k < count; k += kLanes) {
    passed += hn::CountTrue(d, hn::Le(hn::Load(d, sums + k), limit));
  }
  return static_cast<int32_t>(passed);
}

int32_t HighwayDraw(const internal::DenseRows& rows, const internal::DenseTerms& terms, int32_t r) {
  const D d;
  const hn::Rebind<int32_t, D> di;
  const int32_t topic_count = terms.topic_count;
  const int32_t padded = Padded(topic_count);
  const int32_t blocks = padded / kBlock;
  const V beta = hn::Set(d, terms.beta);
  const V alpha = hn::Set(d, terms.alpha);
  HWY_ALIGN double weights[kMaxTopics];
  HWY_ALIGN double block_sums[internal::kDenseMaxBlocks];
  for (int32_t j = 0; j < blocks; ++j) {
    V block = hn::Zero(d);
    for (int32_t k = j * kBlock; k < (j + 1) * kBlock; k += kLanes) {
      const V word = hn::PromoteTo(d, hn::LoadU(di, rows.word_counts + k));
      const V doc = hn::PromoteTo(d, hn::LoadU(di, rows.doc_counts + k));
      const V w = hn::Mul(hn::Mul(hn::Add(word, beta), hn::LoadU(d, rows.reciprocals + k)),
                          hn::Add(doc, alpha));
      hn::Store(w, d, weights + k);
      block = hn::Add(block, w);
    }
    block_sums[j] = hn::GetLane(hn::SumOfLanes(d, block));
  }

  HWY_ALIGN double sums[kMaxTopics];
  if (topic_count <= 2 * kBlock) {
    const double total = RunningSumsOf(d, weights, padded, sums);
    if (!(total > 0.0 && total <= std::numeric_limits<double>::max())) [[unlikely]] {
      return internal::UniformTopic(r, topic_count);
    }
    return std::min(CountAtMost(d, sums, padded, (r * kRandomScale) * total), topic_count - 1);
  }
  // The block sums' own running sums: whole vectors, the pad past the last block weighing 0.
  const int32_t padded_blocks = (blocks + kLanes - 1) / kLanes * kLanes;
  std::fill(block_sums + blocks, block_sums + padded_blocks, 0.0);
  HWY_ALIGN double cumulative[internal::kDenseMaxBlocks];
  const double total = RunningSumsOf(d, block_sums, padded_blocks, cumulative);
  if (!(total > 0.0 && total <= std::numeric_limits<double>::max())) [[unlikely]] {
    return internal::UniformTopic(r, topic_count);
  }
  const double u = (r * kRandomScale) * total;
  const int32_t j = std::min(CountAtMost(d, cumulative, padded_blocks, u), blocks - 1);
  const double before = j > 0 ? cumulative[j - 1] : 0.0;
  RunningSumsOf(d, weights + j * kBlock, kBlock, sums);
  const int32_t k = j * kBlock + std::min(CountAtMost(d, sums, kBlock, u - before), kBlock - 1);
  return std::min(k, topic_count - 1);
}

const char* TargetName() { return hwy::TargetName(HWY_TARGET); }

}  // namespace torvane::bench::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"

namespace torvane::bench {
HWY_EXPORT(HighwayDraw);
HWY_EXPORT(TargetName);

namespace {

// One token's rows, padded to Padded(K) topics.
struct State {
  std::vector<int32_t> word_counts;
  std::vector<int32_t> doc_counts;
  std::vector<double> reciprocals;
  internal::DenseRows rows() const {
    return {word_counts.data(), nullptr, doc_counts.data(), reciprocals.data()};
  }
};

// Word rows of a skewed vocabulary (most counts 0, a few large), a short document's counts and
// topic totals of a corpus of a few million tokens.
std::vector<State> MakeStates(int32_t topic_count, int32_t count, double v_beta,
                              std::mt19937_64& random) {
  const int32_t padded = Padded(topic_count);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<State> states(count);
  for (State& state : states) {
    state.word_counts.assign(padded, 0);
    state.doc_counts.assign(padded, 0);
    state.reciprocals.assign(padded, 0.0);
    const double density = unit(random);
    for (int32_t k = 0; k < topic_count; ++k) {
      if (unit(random) < density)
        state.word_counts[k] = static_cast<int32_t>(std::exp2(12 * unit(random)));
      if (unit(random) < 0.1) state.doc_counts[k] = static_cast<int32_t>(1 + 20 * unit(random));
      const int32_t total = static_cast<int32_t>(5e6 / topic_count * (0.2 + 1.6 * unit(random)));
      state.reciprocals[k] = internal::TopicReciprocal(total, v_beta);
    }
  }
  return states;
}

// True when the scaled draw of r lies within a relative 1e-9 of the running sum that separates
// topics a and b (a < b), the sums taken one topic at a time.
bool AtBoundary(const internal::DenseRows& rows, const internal::DenseTerms& terms, int32_t r,
                int32_t a, int32_t b) {
  std::vector<double> sums(terms.topic_count);
  double running = 0.0;
  for (int32_t k = 0; k < terms.topic_count; ++k) {
    running += ((rows.word_counts[k] + terms.beta) * rows.reciprocals[k]) *
               (rows.doc_counts[k] + terms.alpha);
    sums[k] = running;
  }
  const double u = (r * kRandomScale) * running;
  for (int32_t k = std::min(a, b); k < std::max(a, b); ++k) {
    if (std::fabs(u - sums[k]) <= 1e-9 * running) return true;
  }
  return false;
}

using Draw = int32_t (*)(const internal::DenseRows&, const internal::DenseTerms&, int32_t);

// Nanoseconds per draw of one pass over `draws`, the topics written to `topics`.
double TimePass(Draw draw, const std::vector<State>& states, const internal::DenseTerms& terms,
                const std::vector<int32_t>& draws, std::vector<int32_t>& topics) {
  const auto start = std::chrono::steady_clock::now();
  const size_t count = states.size();
  for (size_t i = 0; i < draws.size(); ++i) {
    topics[i] = draw(states[i % count].rows(), terms, draws[i]);
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return std::chrono::duration<double, std::nano>(elapsed).count() / draws.size();
}

int Main(int argc, char** argv) {
  Flags flags;
  if (!flags.Parse(argc, argv) ||
      !flags.OnlyKnown({"k", "states", "draws", "repeats", "no-avx512"}))
    return 2;
  if (flags.help()) {
    std::printf(
        "highway_bench [--k 20,100,1000] [--states 64] [--draws 100000000] [--repeats 5]\n"
        "              [--no-avx512 1]\n");
    return 0;
  }
  const std::vector<int32_t> topic_counts = flags.GetList("k", {20, 100, 1000});
  const int64_t state_count = flags.Get<int64_t>("states", 64);
  const int64_t draw_budget = flags.Get<int64_t>("draws", 100000000);
  const int64_t repeats = flags.Get<int64_t>("repeats", 5);
  if (state_count < 1 || draw_budget < 1 || repeats < 1) {
    std::fprintf(stderr, "--states, --draws and --repeats must be at least 1\n");
    return 2;
  }
  if (flags.Get<int64_t>("no-avx512", 0) != 0) hwy::DisableTargets(HWY_AVX3 | HWY_AVX3_DL);
  // The first dispatched call picks the target; the pointer taken before it is the chooser,
  // which would ask the processor again (a trap under a hypervisor) on every call.
  std::printf("highway target: %s; engine kernel: %s\n", HWY_DYNAMIC_DISPATCH(TargetName)(),
              internal::DenseKernelName());
  const Draw highway = HWY_DYNAMIC_DISPATCH(HighwayDraw);
  std::printf("%6s %14s %14s %16s %10s %10s\n", "K", "engine ns", "highway ns", "highway/engine",
              "differ", "boundary");
  std::mt19937_64 random(20240501);
  for (const int32_t topic_count : topic_counts) {
    if (topic_count > kMaxTopics) {
      std::fprintf(stderr, "K must lie in 1..%d\n", kMaxTopics);
      return 2;
    }
    const double beta = 0.1;
    const double v_beta = 50000 * beta;
    const internal::DenseTerms terms =
        internal::MakeDenseTerms(50.0 / topic_count, beta, topic_count, v_beta);
    const std::vector<State> states = MakeStates(topic_count, state_count, v_beta, random);
    std::vector<int32_t> draws(std::max<int64_t>(1000, draw_budget / topic_count));
    std::uniform_int_distribution<int32_t> draw_of(0, 32767);
    for (int32_t& r : draws) r = draw_of(random);

    std::vector<int32_t> engine_topics(draws.size());
    std::vector<int32_t> highway_topics(draws.size());
    double engine_best = std::numeric_limits<double>::infinity();
    double highway_best = engine_best;
    for (int64_t i = 0; i < repeats; ++i) {
      engine_best =
          std::min(engine_best, TimePass(internal::DenseDraw, states, terms, draws, engine_topics));
      highway_best =
          std::min(highway_best, TimePass(highway, states, terms, draws, highway_topics));
    }
    int64_t differ = 0;
    int64_t boundary = 0;
    for (size_t i = 0; i < draws.size(); ++i) {
      if (engine_topics[i] == highway_topics[i]) continue;
      ++differ;
      const internal::DenseRows rows = states[i % states.size()].rows();
      if (AtBoundary(rows, terms, draws[i], engine_topics[i], highway_topics[i])) ++boundary;
    }
    std::printf("%6d %14.1f %14.1f %16.3f %10lld %10lld\n", topic_count, engine_best, highway_best,
                highway_best / engine_best, static_cast<long long>(differ),
                static_cast<long long>(boundary));
  }
  return 0;
}

}  // namespace
}  // namespace torvane::bench

int main(int argc, char** argv) { return torvane::bench::Main(argc, argv); }

#endif  // HWY_ONCE
