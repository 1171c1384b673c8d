// One whole sweep of the exact dense sampler, as the estimation and inference loops run it,
// for benchmarks and tests that time or replay sweeps without the loops' saves, and the
// one-token draw both loops' single-token entry points share. Internal to the engine.
#ifndef TORVANE_ENGINE_DENSE_SWEEP_H_
#define TORVANE_ENGINE_DENSE_SWEEP_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/topic_model.h"

namespace torvane::internal {

// Resamples every training token once, documents and tokens in order, one draw each.
// Precondition: a successful InitEstimation or InitContinuation.
void DenseEstimationSweep(TopicModel& model);

// Resamples every new token once. Precondition: a successful InitInference.
void DenseInferenceSweep(TopicModel& model);

// `count` such sweeps as the inference loop runs them: the set-up of the sweeps (adding the
// trained counts into the new rows) is made once for all of them and undone after the last.
void DenseInferenceSweeps(TopicModel& model, int32_t count);

// The topic the dense run of `kernel` draws for token n of document m, whose topic in `topics`
// is left as it was: SampleToken and SampleNewToken return the topic and let their caller
// store it. `kernel` is the estimation or the inference loop's, with DenseTokens(model, m,
// first, end).
template <typename Kernel>
int32_t DenseTopicOfOneToken(const Kernel& kernel, TopicModel& model, std::vector<int32_t>& topics,
                             int32_t m, int32_t n) {
  const size_t at = static_cast<size_t>(n);
  const int32_t old = topics[at];
  kernel.DenseTokens(model, m, at, at + 1);
  const int32_t k = topics[at];
  topics[at] = old;
  return k;
}

}  // namespace torvane::internal

#endif  // TORVANE_ENGINE_DENSE_SWEEP_H_
