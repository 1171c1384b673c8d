// One whole sweep of the exact dense sampler, as the estimation and inference loops run it,
// for benchmarks and tests that time or replay sweeps without the loops' saves. Internal to
// the engine.
#ifndef TORVANE_ENGINE_DENSE_SWEEP_H_
#define TORVANE_ENGINE_DENSE_SWEEP_H_

#include <cstdint>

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

}  // namespace torvane::internal

#endif  // TORVANE_ENGINE_DENSE_SWEEP_H_
